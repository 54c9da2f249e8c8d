#include "mcp-server/tools.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "mcp-server/color_analysis.h"
#include "mcp-server/line_loop.h"
#include "mcp-server/test_support.h"

namespace tintdock::mcp {
namespace {

using namespace tintdock::mcp::test;
using tintdock::testing::TempHome;

constexpr const char* kA = "11111111-1111-1111-1111-111111111111";
constexpr const char* kB = "22222222-2222-2222-2222-222222222222";
constexpr const char* kC = "33333333-3333-3333-3333-333333333333";

// The reply to a "tools/call" request with `params` and `id`, as the server sends it.
Json call(const TempHome& home, const Json& params, const Json& id = 1) {
  Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
  return replyToRequest(serverFor(home), request).value_or(Json());
}

// The payload of a text result, parsed back from its text.
Json payloadOf(const Json& reply) {
  const auto& result = reply.at("result");
  EXPECT_EQ(result.size(), 1u) << result;  // "content" only: no "isError", no structured copy
  const auto& content = result.at("content");
  EXPECT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].at("type"), "text");
  return Json::parse(content[0].at("text").get<std::string>());
}

// The message of an error result.
std::string errorTextOf(const Json& reply) {
  const auto& result = reply.at("result");
  EXPECT_EQ(result.at("isError"), true) << reply;
  EXPECT_EQ(result.size(), 2u);
  return result.at("content").at(0).at("text").get<std::string>();
}

void writeThreePalettes(const TempHome& home, Json keys = Json::object()) {
  writePreferences(home,
                   Json::array({storedTemplate(kA, "Brand", {{"a1", "Ink", "#112233"}}),
                                storedTemplate(kB, "Dup", {{"b1", "White", "#ffffff"}}),
                                storedTemplate(kC, "Dup", {}), storedTemplate(kB, "Dup id", {})}),
                   keys);
}

TEST(ToolCatalog, ExactDescriptors) {
  Json expected = Json::parse(R"([
    {"name": "get_brand_palette",
     "description": "The user's brand color palette: the colors they chose as theirs, with hex/RGB values and guidance on which color pairs are readable as text.",
     "inputSchema": {"type": "object", "properties": {}}},
    {"name": "list_palettes",
     "description": "All color palettes the user has saved, as id/name summaries. Use get_palette for the colors.",
     "inputSchema": {"type": "object", "properties": {}}},
    {"name": "get_palette",
     "description": "One saved palette by id or name (id wins when both are given; first stored match wins for duplicate names).",
     "inputSchema": {"type": "object", "properties": {
        "id": {"type": "string", "description": "Palette id from list_palettes"},
        "name": {"type": "string", "description": "Palette name"}}}}
  ])");
  EXPECT_EQ(toolCatalog(), expected);
}

TEST(CallTool, UnknownToolIsAProtocolError) {
  TempHome home;
  struct Case {
    Json params;
    const char* message;
  } cases[] = {
      {Json{{"name", "get_palettes"}}, "Unknown tool: get_palettes"},
      {Json{{"name", "Get_Palette"}}, "Unknown tool: Get_Palette"},
      {Json::object(), "Unknown tool: "},
      {Json{{"name", 3}}, "Unknown tool: "},
  };
  for (const auto& c : cases) {
    Json reply = call(home, c.params, "req");
    Json expected = {
        {"jsonrpc", "2.0"}, {"id", "req"}, {"error", {{"code", -32602}, {"message", c.message}}}};
    EXPECT_EQ(reply, expected) << c.params;
  }
}

TEST(CallTool, EmptyStateWithoutPreferences) {
  TempHome home;
  std::string message = errorTextOf(call(home, Json{{"name", "get_brand_palette"}}));
  EXPECT_EQ(message, kNoBrandPaletteMessage);
  EXPECT_EQ(message.size(), 160u);
  EXPECT_NE(message.find("around \u2014 do not"), std::string::npos);

  EXPECT_EQ(payloadOf(call(home, Json{{"name", "list_palettes"}})),
            Json::parse(R"({"palettes": [], "source": "local"})"));
  EXPECT_EQ(errorTextOf(call(home, Json{{"name", "get_palette"}, {"arguments", {{"id", kA}}}})),
            "No palette matched. Call list_palettes to see what exists.");
}

TEST(CallTool, GetBrandPaletteReport) {
  TempHome home;
  writePreferences(
      home,
      Json::array(
          {storedTemplate(kA, "Other", {}),
           storedTemplate(kB, "Brand", {{"c1", "Lime", "#abc123"}, {"c2", "Bad", "#fff"}})}),
      Json{{"brandTemplateId", kB}});
  Json reply = call(home, Json{{"name", "get_brand_palette"}, {"arguments", "ignored"}}, 9);
  EXPECT_EQ(reply.at("id"), 9);
  EXPECT_EQ(payloadOf(reply), Json::parse(R"({
    "id": "22222222-2222-2222-2222-222222222222", "name": "Brand", "source": "local",
    "isBrand": true, "colors": [
      {"id": "c1", "name": "Lime", "hex": "#ABC123", "rgb": [171, 193, 35],
       "readableAsTextOn": ["#000000"], "hardToReadOn": ["#FFF", "#FFFFFF"]},
      {"id": "c2", "name": "Bad", "hex": "#FFF",
       "readableAsTextOn": [], "hardToReadOn": ["#ABC123", "#FFFFFF", "#000000"]}]})"));
}

TEST(CallTool, TextIsPrettyPrintedWithSortedKeys) {
  TempHome home;
  writePreferences(home, Json::array({storedTemplate(kA, "P", {{"c1", "Lime", "#abc123"}})}));
  Json reply = call(home, Json{{"name", "get_brand_palette"}});
  std::string text = reply["result"]["content"][0]["text"];
  EXPECT_NE(text.find('\n'), std::string::npos);
  std::vector<std::string> order = {"\"colors\"", "\"hardToReadOn\"", "\"hex\"",
                                    "\"id\"",     "\"name\"",         "\"readableAsTextOn\"",
                                    "\"rgb\"",    "\"id\"",           "\"isBrand\"",
                                    "\"name\"",   "\"source\""};
  size_t at = 0;
  for (const auto& key : order) {
    size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " out of order in\n" << text;
    at = found + 1;
  }
}

TEST(CallTool, ListPalettesMarksEveryPaletteWithTheBrandId) {
  TempHome home;
  writeThreePalettes(home, Json{{"activeTemplateId", kB}});
  EXPECT_EQ(payloadOf(call(home, Json{{"name", "list_palettes"}})), Json::parse(R"({
    "source": "local", "palettes": [
      {"id": "11111111-1111-1111-1111-111111111111", "name": "Brand", "colorCount": 1, "isBrand": false},
      {"id": "22222222-2222-2222-2222-222222222222", "name": "Dup", "colorCount": 1, "isBrand": true},
      {"id": "33333333-3333-3333-3333-333333333333", "name": "Dup", "colorCount": 0, "isBrand": false},
      {"id": "22222222-2222-2222-2222-222222222222", "name": "Dup id", "colorCount": 0, "isBrand": true}]})"));
}

TEST(CallTool, GetPaletteMatchingRules) {
  TempHome home;
  writeThreePalettes(home);  // no keys: the first palette is the brand palette
  struct Case {
    const char* name;
    Json arguments;          // null: no "arguments" member at all
    const char* expectedId;  // nullptr: the no-match error result
    const char* expectedName = nullptr;
    bool isBrand = false;
  } cases[] = {
      {"by id", Json{{"id", kC}}, kC, "Dup", false},
      {"by id, first stored match", Json{{"id", kB}}, kB, "Dup", false},
      {"brand palette by id", Json{{"id", kA}}, kA, "Brand", true},
      {"id wins over name", Json{{"id", kC}, {"name", "Brand"}}, kC, "Dup", false},
      {"by name, first stored match", Json{{"name", "Dup"}}, kB, "Dup", false},
      {"brand palette by name", Json{{"name", "Brand"}}, kA, "Brand", true},
      {"unmatched id does not fall back to name",
       Json{{"id", "44444444-4444-4444-4444-444444444444"}, {"name", "Brand"}}, nullptr},
      {"numeric id", Json{{"id", 5}, {"name", "Brand"}}, nullptr},
      {"null id", Json{{"id", nullptr}, {"name", "Brand"}}, nullptr},
      {"id in other letter case", Json{{"id", "aaaa"}}, nullptr},
      {"name in other letter case", Json{{"name", "brand"}}, nullptr},
      {"name with a trailing space", Json{{"name", "Brand "}}, nullptr},
      {"numeric name", Json{{"name", 1}}, nullptr},
      {"empty arguments", Json::object(), nullptr},
      {"no arguments", nullptr, nullptr},
      {"arguments as a string", "Brand", nullptr},
  };
  for (const auto& c : cases) {
    Json params = {{"name", "get_palette"}};
    if (!c.arguments.is_null()) params["arguments"] = c.arguments;
    Json reply = call(home, params);
    if (!c.expectedId) {
      EXPECT_EQ(errorTextOf(reply), kNoPaletteMatchedMessage) << c.name;
      continue;
    }
    Json payload = payloadOf(reply);
    EXPECT_EQ(payload["id"], c.expectedId) << c.name;
    EXPECT_EQ(payload["name"], c.expectedName) << c.name;
    EXPECT_EQ(payload["isBrand"], c.isBrand) << c.name;
    EXPECT_EQ(payload["source"], "local") << c.name;
  }
}

// The arguments as a request line holds them, repeated names included: the last member of a
// name counts, for "arguments" itself as for "id" and "name" inside it.
TEST(CallTool, GetPaletteReadsTheLastMemberOfEachName) {
  TempHome home;
  writeThreePalettes(home);
  struct Case {
    const char* params;
    const char* expectedId;  // nullptr: the no-match error result
  } cases[] = {
      {R"({"name":"get_palette","arguments":{"id":5,"id":"33333333-3333-3333-3333-333333333333"}})",
       kC},
      {R"({"name":"get_palette","arguments":{"id":"33333333-3333-3333-3333-333333333333","id":null,"name":"Brand"}})",
       nullptr},
      {R"({"name":"get_palette","arguments":{"name":"Dup","name":"Brand"}})", kA},
      {R"({"name":"get_palette","arguments":{"id":"x"},"arguments":{"name":"Brand"}})", kA},
      {R"({"name":"get_palette","arguments":{"name":"Brand"},"arguments":[]})", nullptr},
      {R"({"name":"get_palette","arguments":[{"name":"Brand"}]})", nullptr},
  };
  auto server = serverFor(home);
  for (const auto& c : cases) {
    const std::string line =
        std::string(R"({"id":1,"method":"tools/call","params":)") + c.params + "}";
    std::optional<std::string> reply = replyToLine(server, line);
    ASSERT_TRUE(reply.has_value()) << c.params;
    const Json tree = Json::parse(*reply);
    if (!c.expectedId) {
      EXPECT_EQ(errorTextOf(tree), kNoPaletteMatchedMessage) << c.params;
    } else {
      EXPECT_EQ(payloadOf(tree)["id"], c.expectedId) << c.params;
    }
  }
}

// Replies are written straight from the records; clients have always received the tree
// serialiser's text: compact replies, the payload pretty-printed with two spaces, members in
// name order, only '"', '\\' and control characters escaped. Each text must therefore be what
// that serialiser writes for the value it holds.
TEST(CallTool, RepliesAreTheTreeSerialisersText) {
  TempHome home;
  const std::string awkward = "q\"b\\s/\x01\x1f\x7f\t\n \u2028 \u00e9\u4e2d \U0001F600";
  writePreferences(
      home,
      Json::array({storedTemplate(kA, awkward,
                                  {{awkward, awkward, "#abc123"},
                                   {"c2", "Short", "#fff"},
                                   {"c3", "Same", "#ABC123"},
                                   {"c4", "Spaced", " #ff0000\n"},
                                   {"c5", "Sharp s", "#\u00df\u00df\u00df\u00df\u00df\u00df"}}),
                   storedTemplate(kB, "", {}), storedTemplate(kC, "One", {{"w", "W", "#FFFFFF"}})}),
      Json{{"activeTemplateId", kB}});
  const Json ids[] = {1,
                      -7,
                      2.5,
                      1e16,
                      1e-7,
                      -0.0,
                      1765000000000.0,
                      "s/\u2028",
                      nullptr,
                      Json::parse(R"({"z":[true,{}],"a":[]})")};
  const Json calls[] = {
      Json{{"name", "get_brand_palette"}},
      Json{{"name", "list_palettes"}},
      Json{{"name", "get_palette"}, {"arguments", {{"id", kA}}}},
      Json{{"name", "get_palette"}, {"arguments", {{"name", "One"}}}},
      Json{{"name", "get_palette"}, {"arguments", {{"name", awkward}}}},
      Json{{"name", "get_palette"}, {"arguments", {{"id", 5}}}},
      Json{{"name", "unknown \u00e9\x01"}},
  };
  auto server = serverFor(home);
  for (const auto& id : ids) {
    for (const auto& params : calls) {
      Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
      std::string reply;
      ASSERT_TRUE(appendReplyToLine(server, request.dump(), reply));
      SCOPED_TRACE(request.dump());
      const Json tree = Json::parse(reply);
      EXPECT_EQ(reply, tree.dump());
      EXPECT_EQ(tree["id"], id);
      if (!tree.contains("result")) continue;
      const Json& result = tree["result"];
      const std::string text = result["content"][0]["text"];
      if (!result.contains("isError")) {
        EXPECT_EQ(text, Json::parse(text).dump(2));
      }
    }
  }
  // The payloads above hold what matters: an empty array, a colour without "rgb", the brand
  // palette without colours.
  std::string reply;
  appendReplyToLine(
      server, R"({"id":1,"method":"tools/call","params":{"name":"get_brand_palette"}})", reply);
  EXPECT_NE(reply.find(R"(\"colors\": [],)"), std::string::npos) << reply;
}

TEST(CallTool, PaletteWithoutColours) {
  TempHome home;
  writeThreePalettes(home);
  Json payload = payloadOf(call(home, Json{{"name", "get_palette"}, {"arguments", {{"id", kC}}}}));
  EXPECT_EQ(payload["colors"], Json::array());
}

TEST(ComparedColorCount, FirstColoursWithinBothLimits) {
  using Strings = std::vector<std::string>;
  auto repeat = [](size_t count, size_t bytes) { return Strings(count, std::string(bytes, 'A')); };
  Strings longFirst = repeat(3, 7);
  longFirst[0] = std::string(kMaxComparedHexBytes + 1, ' ');
  struct Case {
    const char* name;
    Strings hexes;
    size_t compared;
  } cases[] = {
      {"no colours", {}, 0},
      {"the browser's most", repeat(200, 9), 200},
      {"one colour more", repeat(201, 7), 200},
      {"hex bytes exactly at the budget", repeat(200, 64), 200},
      {"hex bytes over the budget", repeat(200, 65), 196},
      {"a first hex over the budget alone", longFirst, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(comparedColorCount(c.hexes), c.compared) << c.name;
}

// Beyond the colours compared with each other, a colour is judged against white and black
// alone; the compared ones read exactly as in a palette of only them, and the report says how
// many were compared.
TEST(PaletteReport, ColoursBeyondTheComparedOnesMeetWhiteAndBlackAlone) {
  auto palette = [](size_t count, std::string firstHex) {
    Palette p{"P", "Wide", {}};
    for (size_t i = 0; i < count; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%06X", unsigned((i * 2654435761u) & 0xFFFFFF));
      p.colors.push_back({"C" + std::to_string(i), "c", i == 0 ? firstHex : hex});
    }
    return p;
  };
  auto report = [](const Palette& p) {
    std::string text;
    writePaletteReport(text, p, true);
    return Json::parse(text);
  };
  const Json compared = report(palette(200, "#123456"));
  EXPECT_FALSE(compared.contains(kComparedCountKey));
  Palette widePalette = palette(203, "#123456");
  widePalette.colors[201].hex = "#777777";
  const Json wide = report(widePalette);
  EXPECT_EQ(wide[kComparedCountKey], 200);
  EXPECT_EQ(wide["colors"][201]["readableAsTextOn"], Json::array({"#000000"}));
  EXPECT_EQ(wide["colors"][201]["hardToReadOn"], Json::array());
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(wide["colors"][i], compared["colors"][i]) << i;
  for (size_t i = 200; i < 203; ++i) {
    const Json& entry = wide["colors"][i];
    Json lists = entry["readableAsTextOn"];
    for (const auto& hex : entry["hardToReadOn"]) lists.push_back(hex);
    for (const auto& hex : lists) EXPECT_TRUE(hex == "#FFFFFF" || hex == "#000000") << entry;
  }

  // A first hex past the byte budget: nothing is compared, and every list is white and black.
  const std::string huge = "#FFFFFF" + std::string(kMaxComparedHexBytes, ' ');
  const Json none = report(palette(3, huge));
  EXPECT_EQ(none[kComparedCountKey], 0);
  EXPECT_EQ(none["colors"][0]["hex"], huge);
  EXPECT_EQ(none["colors"][0]["readableAsTextOn"], Json::array({"#000000"}));
  EXPECT_EQ(none["colors"][0]["hardToReadOn"], Json::array({"#FFFFFF"}));
  EXPECT_EQ(none["colors"][0]["rgb"], Json::array({255, 255, 255}));
}

}  // namespace
}  // namespace tintdock::mcp
