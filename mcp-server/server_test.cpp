#include "mcp-server/server.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "mcp-server/line_loop.h"
#include "mcp-server/test_support.h"
#include "mcp-server/tools.h"

namespace tintdock::mcp {
namespace {

using namespace tintdock::mcp::test;
using tintdock::testing::TempHome;
using Args = std::vector<std::string>;

TEST(ClientId, FromTheCommandLine) {
  struct Case {
    Args args;
    const char* expected;
  } cases[] = {
      {{"TintdockMCP"}, "unknown"},
      {{}, "unknown"},
      {{"TintdockMCP", "--client", "claude"}, "claude"},
      {{"TintdockMCP", "--client", "first", "--client", "second"}, "first"},
      {{"TintdockMCP", "--client"}, "unknown"},
      {{"TintdockMCP", "--client", ""}, ""},
      {{"TintdockMCP", "--client", "--verbose"}, "--verbose"},
      {{"TintdockMCP", "--client=x", "--CLIENT", "y"}, "unknown"},
      {{"TintdockMCP", "-v", "extra", "--client", "cursor", "more"}, "cursor"},
      {{"--client", "TintdockMCP"}, "TintdockMCP"},  // the program name is scanned too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clientIdFromArgs(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(MakeServer, PathsUnderHome) {
  auto server = makeServer({"x", "--client", "zed"}, {"/home/u"});
  EXPECT_EQ(server.clientId, "zed");
  EXPECT_EQ(server.reader.plistPath,
            std::string("/home/u/Library/Preferences/") + tintdock::build::kAppDomain + ".plist");
  EXPECT_EQ(server.usageRecordPath,
            "/home/u/Library/Application Support/TintDock/ai-tool-last-used.json");
  EXPECT_EQ(makeServer({}, {"/"}).usageRecordPath,
            "/Library/Application Support/TintDock/ai-tool-last-used.json");
}

TEST(StartLine, NamesClientAndRevisions) {
  EXPECT_EQ(startLine(makeServer({"x"}, {"/h"})),
            "TintdockMCP started for client 'unknown' (supported protocol revisions: "
            "2026-07-28, 2025-11-25)");
  EXPECT_EQ(startLine(makeServer({"x", "--client", ""}, {"/h"})),
            "TintdockMCP started for client '' (supported protocol revisions: "
            "2026-07-28, 2025-11-25)");
}

class Dispatch : public ::testing::Test {
 protected:
  std::optional<Json> handle(const Json& request) { return replyToRequest(server_, request); }
  Json handleText(const char* request) {
    auto reply = handle(Json::parse(request));
    EXPECT_TRUE(reply.has_value()) << request;
    return reply.value_or(Json());
  }
  TempHome home_;
  MCPServer server_ = serverFor(home_);
};

TEST_F(Dispatch, EchoesIdsOfEveryJsonType) {
  const char* ids[] = {"1",    "0",       "-7",        "18446744073709551615",
                       "2.5",  "\"abc\"", "\"\"",      "null",
                       "true", "false",   "[1,\"x\"]", "{\"a\":{\"b\":[]}}"};
  for (const char* id : ids) {
    Json request = {{"jsonrpc", "2.0"}, {"method", "ping"}, {"id", Json::parse(id)}};
    EXPECT_EQ(handle(request),
              (Json{{"jsonrpc", "2.0"}, {"id", Json::parse(id)}, {"result", Json::object()}}))
        << id;
  }
  // No id at all: the reply carries null.
  EXPECT_EQ(handleText(R"({"jsonrpc":"2.0","method":"ping"})"),
            Json::parse(R"({"jsonrpc":"2.0","id":null,"result":{}})"));
}

TEST_F(Dispatch, ProtocolNegotiation) {
  struct Case {
    const char* params;  // nullptr: no params member
    const char* expected;
  } cases[] = {
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2026-07-28"})", "2026-07-28"},
      {R"({"protocolVersion":"2025-06-18"})", "2026-07-28"},
      {R"({"protocolVersion":"2025-11-25 "})", "2026-07-28"},
      {R"({"protocolVersion":""})", "2026-07-28"},
      {R"({"protocolVersion":20251125})", "2026-07-28"},
      {R"({"protocolVersion":null})", "2026-07-28"},
      {R"({})", "2026-07-28"},
      {R"(["2025-11-25"])", "2026-07-28"},
      {R"("2025-11-25")", "2026-07-28"},
      {nullptr, "2026-07-28"},
  };
  for (const auto& c : cases) {
    Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}};
    if (c.params) request["params"] = Json::parse(c.params);
    Json expected = Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{
        "capabilities":{"tools":{}},"serverInfo":{"name":"TintDock","version":"6.2"}}})");
    expected["result"]["protocolVersion"] = c.expected;
    EXPECT_EQ(handle(request), expected) << (c.params ? c.params : "no params");
  }
}

TEST_F(Dispatch, OnlyTheTwoInitializedNotificationsGoUnanswered) {
  for (const char* request : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                              R"({"jsonrpc":"2.0","method":"initialized"})",
                              R"({"jsonrpc":"2.0","id":3,"method":"initialized"})",
                              R"({"method":"notifications/initialized","params":[1]})"}) {
    EXPECT_FALSE(handle(Json::parse(request)).has_value()) << request;
  }
  EXPECT_EQ(handleText(R"({"jsonrpc":"2.0","method":"notifications/cancelled",
                           "params":{"requestId":1}})"),
            Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,
                            "message":"Method not found: notifications/cancelled"}})"));
}

TEST_F(Dispatch, UnknownMethods) {
  struct Case {
    const char* request;
    const char* expected;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"Initialize"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: Initialize"}})"},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: "}})"},
      {R"({"id":"x","method":42})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"Method not found: "}})"},
      {R"({"id":2,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      {R"({"id":2,"method":"ping "})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: ping "}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handleText(c.request), Json::parse(c.expected)) << c.request;
  }
}

TEST_F(Dispatch, EnvelopeIsNotChecked) {
  for (const char* request :
       {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", R"({"id":1,"method":"ping"})",
        R"({"jsonrpc":5,"id":1,"method":"ping","params":"x"})"}) {
    EXPECT_EQ(handleText(request), Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"))
        << request;
  }
}

TEST_F(Dispatch, ToolsListAndDiscover) {
  EXPECT_EQ(handleText(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})"),
            (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"tools", toolCatalog()}}}}));
  Json discover = handleText(R"({"id":2,"method":"server/discover","params":5})");
  EXPECT_EQ(discover["result"], (Json{{"serverInfo", {{"name", "TintDock"}, {"version", "6.2"}}},
                                      {"supportedVersions", {"2026-07-28", "2025-11-25"}},
                                      {"capabilities", {{"tools", Json::object()}}},
                                      {"tools", toolCatalog()}}));
}

TEST_F(Dispatch, ToolCallBeforeInitializeAndWithParamsOfTheWrongType) {
  writePreferences(home_, Json::array({storedTemplate("p1", "Only", {})}));
  Json reply = handleText(R"({"jsonrpc":"2.0","id":4,"method":"tools/call",
                              "params":{"name":"list_palettes"}})");
  EXPECT_EQ(reply["id"], 4);
  EXPECT_FALSE(reply["result"].contains("isError"));
  // "params" as an array is an empty object: no tool name.
  EXPECT_EQ(handleText(R"({"id":5,"method":"tools/call","params":["list_palettes"]})"),
            Json::parse(R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,
                            "message":"Unknown tool: "}})"));
}

// The per-request revision: each request line and the exact reply line, or none.
class ModernDispatch : public ::testing::Test {
 protected:
  static std::string catalogText() {
    std::string text;
    tintdock::json::Writer writer(text);
    writeToolCatalog(writer);
    return text;
  }
  // `text` with $META replaced by a valid "_meta", $TOOLS by the catalogue's compact text and
  // $INFO by the server description.
  static std::string expand(std::string text) {
    const std::pair<const char*, std::string> fields[] = {
        {"$META", R"("_meta":{"io.modelcontextprotocol/clientCapabilities":{},)"
                  R"("io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"},)"
                  R"("io.modelcontextprotocol/protocolVersion":"2026-07-28"})"},
        {"$TOOLS", catalogText()},
        {"$INFO", R"({"name":"TintDock","version":"6.2"})"},
    };
    for (const auto& [name, value] : fields) {
      for (size_t at; (at = text.find(name)) != std::string::npos;) {
        text.replace(at, std::string_view(name).size(), value);
      }
    }
    return text;
  }
  std::optional<std::string> reply(const std::string& line) {
    return replyToLine(server_, expand(line));
  }
  bool usageRecorded() const { return tintdock::files::fileExists(server_.usageRecordPath); }
  TempHome home_;
  MCPServer server_ = serverFor(home_);
};

TEST_F(ModernDispatch, RequestsAndTheirReplies) {
  writePreferences(home_, Json::array({storedTemplate("p1", "Only", {})}));
  struct Case {
    const char* request;
    const char* expected;  // nullptr: no reply
  } cases[] = {
      // Served: discover and the catalogue carry cache hints; discover also names the server
      // under "_meta". A clientInfo that is absent or of any type is no fault.
      {R"({"jsonrpc":"2.0","id":"server-discover-probe-1","method":"server/discover","params":{$META}})",
       R"({"id":"server-discover-probe-1","jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":$INFO},"cacheScope":"public","capabilities":{"tools":{}},"resultType":"complete","serverInfo":$INFO,"supportedVersions":["2026-07-28","2025-11-25"],"tools":$TOOLS,"ttlMs":3600000}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"x":1},"io.modelcontextprotocol/clientInfo":7}}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"cacheScope":"public","resultType":"complete","tools":$TOOLS,"ttlMs":3600000}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{$META,"name":"get_palette","arguments":{"name":"none"}}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"No palette matched. Call list_palettes to see what exists.","type":"text"}],"isError":true,"resultType":"complete"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{$META,"name":"list_palettes"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"palettes\": [\n    {\n      \"colorCount\": 0,\n      \"id\": \"p1\",\n      \"isBrand\": true,\n      \"name\": \"Only\"\n    }\n  ],\n  \"source\": \"local\"\n}","type":"text"}],"resultType":"complete"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{$META,"name":"nope"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: nope"},"id":4,"jsonrpc":"2.0"})"},
      // The handshake, ping and the log level are not part of this revision.
      {R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{$META,"protocolVersion":"2025-11-25"}})",
       R"({"error":{"code":-32601,"message":"Method not found: initialize"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{$META}})",
       R"({"error":{"code":-32601,"message":"Method not found: ping"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"logging/setLevel","params":{$META,"level":"info"}})",
       R"({"error":{"code":-32601,"message":"Method not found: logging/setLevel"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"notifications/initialized","params":{$META}})",
       R"({"error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"resources/list","params":{$META}})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":null,"jsonrpc":"2.0"})"},
      // "_meta" faults, named by key; the version is checked first.
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       R"({"error":{"code":-32602,"message":"Invalid params: \"_meta\" \"io.modelcontextprotocol/clientCapabilities\" must be an object"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}}})",
       R"({"error":{"code":-32602,"message":"Invalid params: \"_meta\" \"io.modelcontextprotocol/clientCapabilities\" must be an object"},"id":10,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}}})",
       R"({"error":{"code":-32602,"message":"Invalid params: \"_meta\" \"io.modelcontextprotocol/protocolVersion\" must be a string"},"id":11,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":12,"method":"nope","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":null,"io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"error":{"code":-32602,"message":"Invalid params: \"_meta\" \"io.modelcontextprotocol/protocolVersion\" must be a string"},"id":12,"jsonrpc":"2.0"})"},
      // A version it does not speak per request, the handshake revision included, before any
      // other check; "requested" as sent.
      {R"({"jsonrpc":"2.0","id":13,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"v999.0.0","io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"error":{"code":-32022,"data":{"requested":"v999.0.0","supported":["2026-07-28","2025-11-25"]},"message":"Unsupported protocol version"},"id":13,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":14,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})",
       R"({"error":{"code":-32022,"data":{"requested":"2025-11-25","supported":["2026-07-28","2025-11-25"]},"message":"Unsupported protocol version"},"id":14,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":15,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"\u00e9\"","io.modelcontextprotocol/clientCapabilities":{}}}})",
       "{\"error\":{\"code\":-32022,\"data\":{\"requested\":\"\xc3\xa9\\\"\",\"supported\":[\"2026-"
       "07-28\",\"2025-11-25\"]},\"message\":\"Unsupported protocol "
       "version\"},\"id\":15,\"jsonrpc\":\"2.0\"}"},
      // Notifications are never answered, whatever they say.
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{$META,"name":"list_palettes"}})",
       nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{$META,"requestId":1}})",
       nullptr},
      {R"({"jsonrpc":"2.0","method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01"}}})",
       nullptr},
      // Without the version key in "_meta" a line is served as the handshake revisions serve
      // it, whatever else "_meta" holds.
      {R"({"jsonrpc":"2.0","id":16,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"id":16,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":17,"method":"ping","params":{"_meta":[{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}]}})",
       R"({"id":17,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":18,"method":"ping","params":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})",
       R"({"id":18,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"_meta":{}}})",
       R"({"error":{"code":-32601,"message":"Method not found: notifications/cancelled"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    auto actual = reply(c.request);
    if (!c.expected) {
      EXPECT_EQ(actual, std::nullopt) << c.request;
    } else {
      EXPECT_EQ(actual.value_or("(no reply)"), expand(c.expected)) << c.request;
    }
  }
}

TEST_F(ModernDispatch, OnlyAnsweredToolCallsRecordUse) {
  // A notification does nothing at all; a faulty request is refused before the tool runs.
  for (
      const char* line :
      {R"({"method":"tools/call","params":{$META,"name":"list_palettes"}})",
       R"({"id":1,"method":"tools/call","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"},"name":"list_palettes"}})",
       R"({"id":1,"method":"server/discover","params":{$META}})",
       R"({"id":1,"method":"tools/list","params":{$META}})"}) {
    reply(line);
    EXPECT_FALSE(usageRecorded()) << line;
  }
  ASSERT_TRUE(reply(R"({"id":2,"method":"tools/call","params":{$META,"name":"nope"}})"));
  EXPECT_TRUE(usageRecorded());
}

TEST_F(ModernDispatch, ErasMixInOneProcess) {
  // A handshake first changes nothing for a later per-request line, and the other way round.
  EXPECT_EQ(
      reply(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"),
      expand(
          R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-11-25","serverInfo":$INFO}})"));
  EXPECT_EQ(
      reply(R"({"id":2,"method":"tools/list","params":{$META}})"),
      expand(
          R"({"id":2,"jsonrpc":"2.0","result":{"cacheScope":"public","resultType":"complete","tools":$TOOLS,"ttlMs":3600000}})"));
  EXPECT_EQ(reply(R"({"id":3,"method":"tools/list"})"),
            expand(R"({"id":3,"jsonrpc":"2.0","result":{"tools":$TOOLS}})"));
  EXPECT_EQ(reply(R"({"id":4,"method":"ping"})"), R"({"id":4,"jsonrpc":"2.0","result":{}})");
}

}  // namespace
}  // namespace tintdock::mcp
