#include "server.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "test_support.h"
#include "tools.h"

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
  auto server = makeServer({"x", "--client", "zed"}, "/home/u");
  EXPECT_EQ(server.clientId, "zed");
  EXPECT_EQ(server.reader.plistPath,
            std::string("/home/u/Library/Preferences/") + tintdock::build::kAppDomain + ".plist");
  EXPECT_EQ(server.usageRecordPath,
            "/home/u/Library/Application Support/TintDock/ai-tool-last-used.json");
  EXPECT_EQ(makeServer({}, "/").usageRecordPath,
            "/Library/Application Support/TintDock/ai-tool-last-used.json");
}

TEST(StartLine, NamesClientAndRevisions) {
  EXPECT_EQ(startLine(makeServer({"x"}, "/h")),
            "TintdockMCP started for client 'unknown' (supported protocol revisions: "
            "2026-07-28, 2025-11-25)");
  EXPECT_EQ(startLine(makeServer({"x", "--client", ""}, "/h")),
            "TintdockMCP started for client '' (supported protocol revisions: "
            "2026-07-28, 2025-11-25)");
}

class Dispatch : public ::testing::Test {
 protected:
  std::optional<Json> handle(const Json& request) { return handleRequest(server_, request); }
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

}  // namespace
}  // namespace tintdock::mcp
