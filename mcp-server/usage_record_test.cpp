#include "mcp-server/usage_record.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "mcp-server/test_support.h"

namespace tintdock::mcp {
namespace {

using namespace tintdock::mcp::test;
using tintdock::testing::TempHome;

Json readRecord(const MCPServer& server) {
  return Json::parse(tintdock::testing::readFile(server.usageRecordPath));
}

std::optional<Json> send(const MCPServer& server, const char* request) {
  return replyToRequest(server, Json::parse(request));
}

constexpr const char* kToolCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_palettes"}})";

TEST(UsageRecord, FirstToolCallCreatesFolderAndFile) {
  TempHome home;
  auto server = serverFor(home);
  ASSERT_FALSE(tintdock::files::fileExists(home.path() + "/Library"));
  double before = currentTimeMillis();
  ASSERT_TRUE(send(server, kToolCall).has_value());
  double after = currentTimeMillis();

  std::string text = tintdock::testing::readFile(server.usageRecordPath);
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "compact, no newline: " << text;
  Json record = Json::parse(text);
  ASSERT_EQ(record.size(), 1u) << record;
  ASSERT_TRUE(record["unknown"].is_number());
  double stamp = record["unknown"].get<double>();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST(UsageRecord, KeepsOtherClientsAndReplacesOwnEntry) {
  TempHome home;
  auto server = serverFor(home, {"TintdockMCP", "--client", "cursor"});
  tintdock::testing::writeFile(server.usageRecordPath, R"({"claude":1.5,"zed":1700000000000})");
  recordUsageAt(server.usageRecordPath, "cursor", 1000.25);
  EXPECT_EQ(readRecord(server),
            Json::parse(R"({"claude":1.5,"zed":1700000000000,"cursor":1000.25})"));
  recordUsageAt(server.usageRecordPath, "cursor", 2000.5);
  EXPECT_EQ(readRecord(server),
            Json::parse(R"({"claude":1.5,"zed":1700000000000,"cursor":2000.5})"));
  // Through the dispatcher: the current time replaces the value.
  send(server, kToolCall);
  EXPECT_GT(readRecord(server)["cursor"].get<double>(), 1e12);
  EXPECT_EQ(readRecord(server)["claude"], 1.5);
}

TEST(UsageRecord, ToolCallIsStampedByTheServersClock) {
  TempHome home;
  auto server = serverFor(home, {"TintdockMCP", "--client", "cursor"});
  server.env.now = [] { return 1765000000000.5; };
  send(server, kToolCall);
  EXPECT_EQ(tintdock::testing::readFile(server.usageRecordPath), R"({"cursor":1765000000000.5})");
}

// The record is rewritten as it has always been written: members in byte order of their names
// (the client's own among them), the other clients' numbers exactly as they were written
// there, the last of a repeated name kept. The client's own entry is named with U+FFFD in
// place of invalid UTF-8, and found again under that name.
TEST(UsageRecord, RewrittenInNameOrderWithNumbersAsRead) {
  struct Case {
    const char* before;
    const char* client;
    const char* after;
  } cases[] = {
      {R"({"zed":1,"b":-2,"a":2.50})", "m", R"({"a":2.50,"b":-2,"m":1765000000000.0,"zed":1})"},
      {R"({"x":18446744073709551616,"y":1e2,"z":-0.0,"w":-0})", "A",
       R"({"A":1765000000000.0,"w":-0,"x":18446744073709551616,"y":1e2,"z":-0.0})"},
      {R"({"x":123456789012345678901234567890, "y" : 1E-2 })", "A",
       R"({"A":1765000000000.0,"x":123456789012345678901234567890,"y":1E-2})"},
      {R"({"m":1,"m":7,"n":3})", "n", R"({"m":7,"n":1765000000000.0})"},
      {R"({"\u00e9":1,"e":2})", "\u00e8", "{\"e\":2,\"\u00e8\":1765000000000.0,\"\u00e9\":1}"},
      {"{}", "q\"/\x01", R"({"q\"/\u0001":1765000000000.0})"},
      {R"({"a":1})", "bad\xff", "{\"a\":1,\"bad\xef\xbf\xbd\":1765000000000.0}"},
      {"{\"\xef\xbf\xbd\":1.5,\"a\":1}", "\xff", "{\"a\":1,\"\xef\xbf\xbd\":1765000000000.0}"},
      {R"({"\ufffd":1.5,"a":1})", "\xff", "{\"a\":1,\"\xef\xbf\xbd\":1765000000000.0}"},
      {R"({"\ufffd":1.5,"\ufffd":2.5})", "\xff", "{\"\xef\xbf\xbd\":1765000000000.0}"},
      {R"({"\ufffd\ufffd":1})", "\xc3\xff", "{\"\xef\xbf\xbd\xef\xbf\xbd\":1765000000000.0}"},
  };
  for (const auto& c : cases) {
    TempHome home;
    auto server = serverFor(home);
    tintdock::testing::writeFile(server.usageRecordPath, c.before);
    recordUsageAt(server.usageRecordPath, c.client, 1765000000000.0);
    EXPECT_EQ(tintdock::testing::readFile(server.usageRecordPath), c.after) << c.before;
  }
}

TEST(UsageRecord, MalformedFileIsReplaced) {
  for (const char* content : {R"({"claude":"yesterday","zed":1})", R"([1,2])", "not json",
                              R"({"claude":null})", R"({"claude":1e400})", "", R"("x")"}) {
    TempHome home;
    auto server = serverFor(home);
    tintdock::testing::writeFile(server.usageRecordPath, content);
    recordUsageAt(server.usageRecordPath, "unknown", 42.5);
    EXPECT_EQ(tintdock::testing::readFile(server.usageRecordPath), R"({"unknown":42.5})")
        << content;
  }
}

TEST(UsageRecord, UnwritableFolderDoesNotDisturbTheCall) {
  TempHome home;
  auto server = serverFor(home);
  // A plain file where the folder should be: the folder cannot be made, whoever runs this.
  tintdock::testing::writeFile(home.path() + "/Library/Application Support/TintDock", "x");
  auto reply = send(server, kToolCall);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE((*reply)["result"].contains("content")) << *reply;
  EXPECT_EQ(tintdock::testing::readFile(home.path() + "/Library/Application Support/TintDock"),
            "x");
}

TEST(UsageRecord, EveryToolCallCountsButNothingElse) {
  TempHome home;
  auto server = serverFor(home, {"x", "--client", "claude"});
  for (const char* request :
       {R"({"id":1,"method":"initialize"})", R"({"id":2,"method":"tools/list"})",
        R"({"id":3,"method":"ping"})", R"({"id":4,"method":"server/discover"})",
        R"({"method":"notifications/initialized"})", R"({"id":5,"method":"nope"})"}) {
    send(server, request);
    EXPECT_FALSE(tintdock::files::fileExists(home.path() + "/Library")) << request;
  }
  send(server, R"({"id":6,"method":"tools/call","params":{"name":"no_such_tool"}})");
  EXPECT_TRUE(readRecord(server).contains("claude"));
}

}  // namespace
}  // namespace tintdock::mcp
