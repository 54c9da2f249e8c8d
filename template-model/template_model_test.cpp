#include "template-model/template_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/model_trees.h"

namespace tintdock::model {
namespace {

constexpr const char* kIdA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* kIdB = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

Uuid uuid(std::string_view text) {
  auto parsed = parseUuid(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Uuid{});
}

// One stored template holding one colour whose object is `colorBody` (without braces).
std::string storedWithColor(const std::string& colorBody) {
  return std::string(R"([{"id":")") + kIdA + R"(","name":"Brand","colors":[{)" + colorBody + "}]}]";
}

std::string colorKeys(const std::string& extra) {
  return std::string(R"("id":")") + kIdB + R"(","name":"Red","hex":"#FF0000")" + extra;
}

// ---- UUID text ----

TEST(UuidText, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", true},
      {"6f9619ff-8b86-d011-b42d-00c04fc964ff", true},
      {"6f9619FF-8b86-D011-b42D-00c04FC964ff", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"", false},
      {"6F9619FF-8B86-D011-B42D-00C04FC964F", false},    // one digit short
      {"6F9619FF-8B86-D011-B42D-00C04FC964FFF", false},  // one too many
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", false},
      {"6F9619FF8B86-D011-B42D-00C04FC964FFA", false},  // hyphen missing, length kept
      {"6F9619FF-8B86-D011-B42D-00C04FC964FG", false},  // not a hex digit
      {"6F9619F-F8B86-D011-B42D-00C04FC964FF", false},  // hyphen in the wrong place
      {"6F9619FF_8B86_D011_B42D_00C04FC964FF", false},
      {" 6F9619FF-8B86-D011-B42D-00C04FC964F", false},
      {"6F9619FF-8B86-D011-B42D-00C04FC964F\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseUuid(c.text).has_value(), c.ok) << '"' << c.text << '"';
  }
}

TEST(UuidText, FormatsUpperCaseAndRoundTrips) {
  Uuid id = uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(UuidText(id).text(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(UuidText(id).quoted(), "\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"");
  EXPECT_EQ(id.bytes[0], 0x6F);
  EXPECT_EQ(id.bytes[15], 0xFF);
  EXPECT_EQ(parseUuid(UuidText(id).text()), id);
}

// ---- Stored form: reading ----

TEST(DecodeTemplates, ReadsRecordsInOrder) {
  std::string stored =
      std::string(R"([{"id":")") + kIdA + R"(","name":"One","colors":[{"id":")" + kIdB +
      R"(","name":"Sky","hex":"#87ceeb","isAutoNamed":true,"isLocked":false},{"id":")" + kIdA +
      R"(","name":"Ink","hex":"000","isLocked":true}]},{"id":")" + kIdB +
      R"(","name":"Two","colors":[]}])";
  auto decoded = decodeTemplates(stored);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  const ColorTemplate& one = (*decoded)[0];
  EXPECT_EQ(one.id, uuid(kIdA));
  EXPECT_EQ(one.name, "One");
  ASSERT_EQ(one.colors.size(), 2u);
  EXPECT_EQ(one.colors[0], (ColorItem{uuid(kIdB), "Sky", "#87ceeb", true, false}));
  EXPECT_EQ(one.colors[1], (ColorItem{uuid(kIdA), "Ink", "000", false, true}));
  EXPECT_EQ((*decoded)[1], (ColorTemplate{uuid(kIdB), "Two", {}}));
}

// How each colour object reads in the two hosts: TintDockHelper reads the flags strictly,
// TintdockHost ignores them whatever they hold.
TEST(DecodeTemplates, ColourTable) {
  struct Case {
    const char* what;
    std::string colorBody;
    bool fullOk;
    bool basicOk;
    bool autoNamed = false;
    bool locked = false;
  };
  const Case cases[] = {
      {"no flags", colorKeys(""), true, true},
      {"both true", colorKeys(R"(,"isAutoNamed":true,"isLocked":true)"), true, true, true, true},
      {"null flags", colorKeys(R"(,"isAutoNamed":null,"isLocked":null)"), true, true},
      {"isLocked string", colorKeys(R"(,"isLocked":"true")"), false, true},
      {"isLocked number", colorKeys(R"(,"isLocked":1)"), false, true},
      {"isAutoNamed array", colorKeys(R"(,"isAutoNamed":[])"), false, true},
      {"isAutoNamed object", colorKeys(R"(,"isAutoNamed":{})"), false, true},
      {"flag key in other case", colorKeys(R"(,"islocked":"x")"), true, true},
      {"unknown keys", colorKeys(R"(,"extra":{"deep":[1,2]},"alpha":0.5)"), true, true},
      {"hex missing", std::string(R"("id":")") + kIdB + R"(","name":"Red")", false, false},
      {"hex number", std::string(R"("id":")") + kIdB + R"(","name":"Red","hex":255)", false, false},
      {"name null", std::string(R"("id":")") + kIdB + R"(","name":null,"hex":"#FFF")", false,
       false},
      {"id missing", R"("name":"Red","hex":"#FFF")", false, false},
      {"id in braces", std::string(R"("id":"{)") + kIdB + R"(}","name":"Red","hex":"#FFF")", false,
       false},
      {"id too short", R"("id":"0A1B2C3D","name":"Red","hex":"#FFF")", false, false},
      {"id number", R"("id":12,"name":"Red","hex":"#FFF")", false, false},
      {"key case differs", std::string(R"("ID":")") + kIdB + R"(","name":"Red","hex":"#FFF")",
       false, false},
      {"empty hex and name kept verbatim",
       std::string(R"("id":")") + kIdB + R"(","name":"","hex":"")", true, true},
  };
  for (const Case& c : cases) {
    std::string stored = storedWithColor(c.colorBody);
    auto full = decodeTemplates(stored, ColorKeys::Full);
    auto basic = decodeTemplates(stored, ColorKeys::Basic);
    EXPECT_EQ(full.has_value(), c.fullOk) << c.what;
    EXPECT_EQ(basic.has_value(), c.basicOk) << c.what;
    if (full && c.fullOk) {
      EXPECT_EQ(full->at(0).colors.at(0).isAutoNamed, c.autoNamed) << c.what;
      EXPECT_EQ(full->at(0).colors.at(0).isLocked, c.locked) << c.what;
    }
    if (basic) {
      EXPECT_FALSE(basic->at(0).colors.at(0).isAutoNamed) << c.what;
      EXPECT_FALSE(basic->at(0).colors.at(0).isLocked) << c.what;
    }
  }
}

TEST(DecodeTemplates, WholeValueTable) {
  std::string good = storedWithColor(colorKeys(""));
  std::string nested = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* what;
    std::string stored;
    bool ok;
  };
  const Case cases[] = {
      {"empty array", "[]", true},
      {"empty array with white space", " \n[ ]\t", true},
      {"top-level object", std::string(R"({"id":")") + kIdA + R"(","name":"x","colors":[]})",
       false},
      {"top-level string", R"("[]")", false},
      {"empty bytes", "", false},
      {"malformed", "[{", false},
      {"trailing garbage", good + "x", false},
      {"two values", "[] []", false},
      {"NUL byte after the value", std::string("[]\0", 3), false},
      {"element not an object", "[1]", false},
      {"good then bad element", good.substr(0, good.size() - 1) + ",null]", false},
      {"colors missing", std::string(R"([{"id":")") + kIdA + R"(","name":"x"}])", false},
      {"colors repeated, the last not an array",
       std::string(R"([{"id":")") + kIdA + R"(","name":"x","colors":[],"colors":5}])", false},
      {"colors repeated, the last an array",
       std::string(R"([{"id":")") + kIdA + R"(","name":"x","colors":5,"colors":[]}])", true},
      {"colors an object", std::string(R"([{"id":")") + kIdA + R"(","name":"x","colors":{}}])",
       false},
      {"colour not an object",
       std::string(R"([{"id":")") + kIdA + R"(","name":"x","colors":["#FFF"]}])", false},
      {"template name a number", std::string(R"([{"id":")") + kIdA + R"(","name":5,"colors":[]}])",
       false},
      {"unknown template keys",
       std::string(R"([{"id":")") + kIdA + R"(","name":"x","colors":[],"brand":true,"order":[1]}])",
       true},
      {"deep nesting in an ignored key",
       std::string(R"([{"id":")") + kIdA + R"(","name":"x","colors":[],"junk":)" + nested + "}]",
       false},
      {"invalid UTF-8 in a name",
       std::string(R"([{"id":")") + kIdA + "\",\"name\":\"\xC3\",\"colors\":[]}]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeTemplates(c.stored, ColorKeys::Full).has_value(), c.ok) << c.what;
    EXPECT_EQ(decodeTemplates(c.stored, ColorKeys::Basic).has_value(), c.ok) << c.what;
  }
}

TEST(DecodeTemplates, EmptyArrayIsAnEmptyList) {
  auto decoded = decodeTemplates("[]");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->empty());
}

// The reading rules applied to a JSON tree: a second, plainer reading of the same rules that
// the event-driven decoder must agree with on every input.
std::optional<std::vector<ColorTemplate>> treeDecode(std::string_view bytes, ColorKeys keys) {
  auto root = json::parse(bytes);
  if (!root || !root->is_array()) return std::nullopt;
  auto text = [](const Json& o, const char* k) -> const std::string* {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto id = [&](const Json& o) -> std::optional<Uuid> {
    const std::string* t = text(o, "id");
    return t ? parseUuid(*t) : std::nullopt;
  };
  std::vector<ColorTemplate> result;
  for (const Json& t : *root) {
    if (!t.is_object()) return std::nullopt;
    auto tid = id(t);
    const std::string* name = text(t, "name");
    auto colors = t.find("colors");
    if (!tid || !name || colors == t.end() || !colors->is_array()) return std::nullopt;
    ColorTemplate tmpl{*tid, *name, {}};
    for (const Json& c : *colors) {
      if (!c.is_object()) return std::nullopt;
      auto cid = id(c);
      const std::string* cname = text(c, "name");
      const std::string* hex = text(c, "hex");
      if (!cid || !cname || !hex) return std::nullopt;
      ColorItem item{*cid, *cname, *hex};
      if (keys == ColorKeys::Full) {
        for (auto [key, field] :
             {std::pair{"isAutoNamed", &item.isAutoNamed}, std::pair{"isLocked", &item.isLocked}}) {
          auto it = c.find(key);
          if (it == c.end() || it->is_null()) continue;
          if (!it->is_boolean()) return std::nullopt;
          *field = it->get<bool>();
        }
      }
      tmpl.colors.push_back(item);
    }
    result.push_back(tmpl);
  }
  return result;
}

// Every one-character change of a stored value that exercises each rule (repeated keys, nested
// unknown values, flags of each type) reads the same in both readings.
TEST(DecodeTemplates, AgreesWithTreeReadingUnderMutation) {
  const std::string base =
      std::string(R"([{"x":{"id":1},"id":")") + kIdA + R"(","name":"A","colors":[{"id":")" + kIdB +
      R"(","name":"n","hex":"#fff","isLocked":null,"isAutoNamed":true,"o":[{"id":2}]}],"name":"B"},)" +
      R"({"id":")" + kIdB + R"(","colors":{},"colors":[[],1],"colors":[{"hex":"1","id":")" + kIdA +
      R"(","name":"m","isLocked":false,"isLocked":0,"isLocked":true}],"name":"C"}])";
  ASSERT_TRUE(treeDecode(base, ColorKeys::Full));
  ASSERT_EQ(decodeTemplates(base), treeDecode(base, ColorKeys::Full));
  const std::string replacements = "\"{}[],:n0 x-\\";
  size_t accepted = 0;
  auto check = [&](const std::string& mutated) {
    for (ColorKeys keys : {ColorKeys::Full, ColorKeys::Basic}) {
      auto expected = treeDecode(mutated, keys);
      ASSERT_EQ(decodeTemplates(mutated, keys), expected) << mutated;
      accepted += expected.has_value();
    }
  };
  for (size_t i = 0; i < base.size(); ++i) {
    check(base.substr(0, i) + base.substr(i + 1));
    for (char r : replacements) {
      std::string mutated = base;
      mutated[i] = r;
      check(mutated);
    }
  }
  EXPECT_GT(accepted, 0u);  // the mutations reach accepted inputs too, not only errors
}

// JSON that parsers commonly get wrong, in an ignored key and as a name: both readings must
// accept and refuse the same texts and read the same names.
TEST(DecodeTemplates, AgreesWithTreeReadingOnTrickyJson) {
  const std::vector<std::string> values = {"0",
                                           "-0",
                                           "01",
                                           "1.",
                                           ".5",
                                           "-",
                                           "+1",
                                           "1e400",
                                           "-1e400",
                                           "1e-400",
                                           "1E+2",
                                           "1e",
                                           "2.5e-3",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "-9223372036854775808",
                                           "-9223372036854775809",
                                           "123456789012345678901234567890",
                                           "true",
                                           "tru",
                                           "nul",
                                           "false ",
                                           "[1,]",
                                           "[,1]",
                                           "{\"a\":1,}",
                                           "{\"a\" 1}",
                                           "{1:2}",
                                           "{\"a\":}",
                                           "[[[]]]",
                                           "[1 2]",
                                           R"("\ud800")",
                                           R"("\udc00")",
                                           R"("\ud800\udc00")",
                                           R"("\ud800\u0041")",
                                           R"("\u00e9")",
                                           R"("\u0000")",
                                           R"("\x")",
                                           R"("\/\b\f\n\r\t\"\\")",
                                           R"("\u12")",
                                           R"("\uZZZZ")",
                                           "\"\xC0\xAF\"",
                                           "\"\xED\xA0\x80\"",
                                           "\"\xF4\x90\x80\x80\"",
                                           "\"\xF0\x9F\x8E\xA8\"",
                                           "\"\xE2\x82\"",
                                           "\"\x7F\"",
                                           "\"\t\"",
                                           "\"\x01n\"",
                                           "\"\x80\"",
                                           "\"\xEF\xBB\xBF\"",
                                           "\"unterminated"};
  auto check = [](const std::string& stored) {
    for (ColorKeys keys : {ColorKeys::Full, ColorKeys::Basic}) {
      EXPECT_EQ(decodeTemplates(stored, keys), treeDecode(stored, keys)) << stored;
    }
  };
  for (const std::string& v : values) {
    check(std::string(R"([{"id":")") + kIdA + R"(","name":"x","colors":[],"other":)" + v + "}]");
    check(std::string(R"([{"id":")") + kIdA + R"(","colors":[],"name":)" + v + "}]");
  }
  const std::string plain = std::string(R"([{"id":")") + kIdA + R"(","name":"x","colors":[]}])";
  for (const std::string& prefix : {std::string("\xEF\xBB\xBF"), std::string("\xEF\xBB"),
                                    std::string(" \xEF\xBB\xBF"), std::string(" \r\n\t")}) {
    check(prefix + plain);
  }
  EXPECT_TRUE(decodeTemplates("\xEF\xBB\xBF" + plain));  // a byte-order mark is allowed
}

// ---- Stored form: writing ----

TEST(EncodeTemplates, WritesCompactFormWithUpperCaseIds) {
  std::vector<ColorTemplate> templates = {
      {uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff"),
       "Brand",
       {{uuid(kIdB), "Red", "#ff0000", true, false}, {uuid(kIdA), "Ink", "000", false, true}}},
      {uuid(kIdB), "Empty", {}}};
  EXPECT_EQ(encodeTemplates(templates, ColorKeys::Full).value(),
            std::string(R"([{"id":")") + kIdA + R"(","name":"Brand","colors":[{"id":")" + kIdB +
                R"(","name":"Red","hex":"#ff0000","isAutoNamed":true,"isLocked":false},{"id":")" +
                kIdA +
                R"(","name":"Ink","hex":"000","isAutoNamed":false,"isLocked":true}]},{"id":")" +
                kIdB + R"(","name":"Empty","colors":[]}])");
  EXPECT_EQ(encodeTemplates(templates, ColorKeys::Basic).value(),
            std::string(R"([{"id":")") + kIdA + R"(","name":"Brand","colors":[{"id":")" + kIdB +
                R"(","name":"Red","hex":"#ff0000"},{"id":")" + kIdA +
                R"(","name":"Ink","hex":"000"}]},{"id":")" + kIdB +
                R"(","name":"Empty","colors":[]}])");
  EXPECT_EQ(encodeTemplates({}).value(), "[]");
}

TEST(EncodeTemplates, ColourWithoutFlagsIsWrittenBackWithBothFalse) {
  auto decoded = decodeTemplates(storedWithColor(colorKeys(R"(,"extra":1)")));
  ASSERT_TRUE(decoded);
  auto written = Json::parse(encodeTemplates(*decoded).value());
  const Json& color = written[0]["colors"][0];
  EXPECT_EQ(color, (Json{{"id", kIdB},
                         {"name", "Red"},
                         {"hex", "#FF0000"},
                         {"isAutoNamed", false},
                         {"isLocked", false}}));
}

// Text that needs escaping is written as the JSON library writes it and reads back unchanged.
TEST(EncodeTemplates, EscapesTextLikeTheJsonWriter) {
  const std::vector<std::string> names = {"plain",
                                          "quote \" and back\\slash",
                                          "a/b",
                                          "tab\tnew\nline\r",
                                          std::string("nul\0x", 5),
                                          "\x01\x1f\x7f",
                                          "caf\xC3\xA9 \xF0\x9F\x8E\xA8",
                                          "\xE2\x80\xA8 line separator",
                                          ""};
  for (const std::string& name : names) {
    std::vector<ColorTemplate> templates = {
        {uuid(kIdA), name, {{uuid(kIdB), name, name, false, false}}}};
    std::string encoded = encodeTemplates(templates).value();
    EXPECT_EQ(Json::parse(encoded), Json::array({wireObjectTree(templates[0])})) << name;
    EXPECT_NE(encoded.find("\"name\":" + Json(name).dump() + ","), std::string::npos) << name;
    EXPECT_EQ(decodeTemplates(encoded), templates) << name;
  }
}

TEST(EncodeTemplates, InvalidUtf8IsReplacedNotFatal) {
  std::vector<ColorTemplate> templates = {{uuid(kIdA), "bad \xC3 byte", {}}};
  auto encoded = encodeTemplates(templates);
  ASSERT_TRUE(encoded);
  auto decoded = decodeTemplates(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)[0].name, "bad \xEF\xBF\xBD byte");
}

TEST(EncodeTemplates, BasicFormReadsBackInTheFullHostWithFlagsFalse) {
  std::vector<ColorTemplate> templates = {
      {uuid(kIdA), "Brand", {{uuid(kIdB), "Red", "#F00", true, true}}}};
  auto decoded = decodeTemplates(encodeTemplates(templates, ColorKeys::Basic).value());
  ASSERT_TRUE(decoded);
  EXPECT_FALSE((*decoded)[0].colors[0].isAutoNamed);
  EXPECT_FALSE((*decoded)[0].colors[0].isLocked);
}

// ---- Wire form ----

TEST(TemplateWireObject, CarriesTheKeysOfEachHost) {
  ColorTemplate tmpl{uuid("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"),
                     "Brand",
                     {{uuid(kIdA), "Red", "#f00", false, true}}};
  // The one template of the written wire form, read back.
  auto written = [&](ColorKeys keys) { return Json::parse(templatesWireText({tmpl}, keys))[0]; };
  EXPECT_EQ(written(ColorKeys::Full), (Json{{"id", kIdB},
                                            {"name", "Brand"},
                                            {"colors", Json::array({Json{{"id", kIdA},
                                                                         {"name", "Red"},
                                                                         {"hex", "#f00"},
                                                                         {"isAutoNamed", false},
                                                                         {"isLocked", true}}})}}));
  EXPECT_EQ(
      written(ColorKeys::Basic),
      (Json{{"id", kIdB},
            {"name", "Brand"},
            {"colors", Json::array({Json{{"id", kIdA}, {"name", "Red"}, {"hex", "#f00"}}})}}));
  // The wire form equals the stored form of the same record.
  for (ColorKeys keys : {ColorKeys::Full, ColorKeys::Basic}) {
    EXPECT_EQ(Json::parse(encodeTemplates({tmpl}, keys).value())[0], written(keys));
  }
}

TEST(TemplatesWire, IsTheTreeWritersTextOfTheWireObjects) {
  const std::vector<ColorTemplate> cases[] = {
      {},
      {{uuid(kIdA), "", {}}},
      {{uuid(kIdA),
        "Brand \"quoted\" \\ / \x7F \xE2\x80\xA8 caf\xC3\xA9",
        {{uuid(kIdB), "Red\n\t\x01", "#f00", false, true},
         {uuid(kIdA), "bad \xFF\xC3", "\xE2\x82", true, false}}},
       {uuid(kIdB), "second", {{uuid(kIdB), "", "", true, true}}}},
  };
  for (const auto& templates : cases) {
    for (ColorKeys keys : {ColorKeys::Full, ColorKeys::Basic}) {
      Json tree = Json::array();
      for (const auto& t : templates) tree.push_back(wireObjectTree(t, keys));
      std::string out = "x";
      json::Writer writer(out);
      writeTemplatesWire(writer, templates, keys);
      EXPECT_EQ(out, "x" + json::dumpCompact(tree).value());
    }
  }
}

// ---- Templates from the legacy host's setColors ----

struct Captured {
  std::vector<std::string> lines;
  std::function<void(std::string_view)> log() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

Json color(const Json& id, const Json& name, const Json& hex) {
  Json c = Json::object();
  if (!id.is_null()) c["id"] = id;
  if (!name.is_null()) c["name"] = name;
  if (!hex.is_null()) c["hex"] = hex;
  return c;
}

TEST(ParseBrowserTemplates, KeepsWhatItCanAndLogsTheRest) {
  Json goodColor = color("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", "Red", "#F00");
  goodColor["isLocked"] = "not a flag";  // ignored here
  Json badColor = color(kIdB, "Blue", 255);
  Json noName = {{"id", kIdA}, {"colors", Json::array()}};
  Json allBad = {{"id", kIdB}, {"name", ""}, {"colors", Json::array({badColor})}};
  Json numberAmongColours = {{"id", kIdA}, {"name", "N"}, {"colors", Json::array({goodColor, 3})}};
  Json braces = {{"id", std::string("{") + kIdA + "}"}, {"name", "B"}, {"colors", Json::array()}};
  Json input = Json::array({
      {{"id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
       {"name", "Brand"},
       {"colors", Json::array({goodColor, badColor, color(kIdA, "Any", "")})}},
      noName,
      allBad,
      numberAmongColours,
      braces,
      "not an object",
  });
  Captured captured;
  auto result = parseBrowserTemplates(input, captured.log());

  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0],
            (ColorTemplate{uuid(kIdA),
                           "Brand",
                           {{uuid(kIdB), "Red", "#F00", false, false}, {uuid(kIdA), "Any", ""}}}));
  EXPECT_EQ(result[1], (ColorTemplate{uuid(kIdB), "", {}}));
  EXPECT_EQ(captured.lines, (std::vector<std::string>{
                                "Failed to parse color: " + badColor.dump(),
                                "Failed to parse template: " + noName.dump(),
                                "Failed to parse color: " + badColor.dump(),
                                "Failed to parse template: " + numberAmongColours.dump(),
                                "Failed to parse template: " + braces.dump(),
                                R"(Failed to parse template: "not an object")",
                            }));
}

TEST(ParseBrowserTemplates, EmptyInputAndRepeatedIds) {
  Captured captured;
  EXPECT_TRUE(parseBrowserTemplates(Json::array(), captured.log()).empty());
  Json t = {{"id", kIdA}, {"name", "Same"}, {"colors", Json::array()}};
  auto result = parseBrowserTemplates(Json::array({t, t}), captured.log());
  EXPECT_EQ(result.size(), 2u);
  EXPECT_TRUE(captured.lines.empty());
  // No log function at all is allowed.
  EXPECT_TRUE(parseBrowserTemplates(Json::array({1}), {}).empty());
}

}  // namespace
}  // namespace tintdock::model
