// The built TintdockMCP run as a child process, the way an AI tool runs it.
#include <gtest/gtest.h>

#include "files.h"
#include "test_support.h"

namespace tintdock::mcp {
namespace {

using namespace tintdock::mcp::test;
using namespace std::chrono_literals;
using tintdock::testing::describe;
using tintdock::testing::RunOptions;
using tintdock::testing::Stream;
using tintdock::testing::TempHome;

std::vector<Json> replyLines(const std::string& out) {
  std::vector<Json> replies;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "unterminated output: " << out;
    if (end == std::string::npos) break;
    replies.push_back(Json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return replies;
}

TEST(Process, ClosedStdinStartLineAndExit) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    const char* client;
  } cases[] = {
      {{}, "unknown"},
      {{"--client", "claude-code"}, "claude-code"},
      {{"--client", "a", "--client", "b"}, "a"},
      {{"--client"}, "unknown"},
      {{"--client", ""}, ""},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.args = c.args;
    auto run = tintdock::testing::runProgram(tintdock::testing::mcpPath(), options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("TintdockMCP started for client '") + c.client +
                           "' (supported protocol revisions: 2026-07-28, 2025-11-25)\n"
                           "stdin closed; exiting\n");
  }
  // Start-up opens and creates nothing.
  EXPECT_FALSE(tintdock::files::fileExists(home.path() + "/Library"));
}

TEST(Process, Session) {
  TempHome home;
  writePreferences(home, Json::array({storedTemplate("p1", "Mine", {{"c1", "Red", "#ff0000"}})}));
  RunOptions options;
  options.args = {"--client", "sdk"};
  options.input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
      "\r\n"
      "[1,2]\n"
      R"({"jsonrpc":"2.0","id":"two","method":"tools/call","params":{"name":"get_brand_palette"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
  auto run = tintdock::testing::runProgram(tintdock::testing::mcpPath(), options);
  EXPECT_EQ(run.exitStatus, 0);
  auto replies = replyLines(run.out);
  ASSERT_EQ(replies.size(), 5u) << run.out;
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(replies[1]["result"]["tools"].size(), 3u);
  EXPECT_EQ(replies[2]["error"]["code"], -32700);
  EXPECT_EQ(replies[3]["id"], "two");
  Json payload = Json::parse(replies[3]["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(payload["colors"][0]["rgb"], Json::array({255, 0, 0}));
  EXPECT_EQ(payload["isBrand"], true);
  EXPECT_EQ(replies[4], Json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
  // Every reply is one compact line.
  EXPECT_EQ(run.out.find("\n "), std::string::npos);
  Json record = Json::parse(tintdock::testing::readFile(
      home.path() + "/Library/Application Support/TintDock/ai-tool-last-used.json"));
  EXPECT_TRUE(record.contains("sdk")) << record;
}

TEST(Process, ClientThatStopsReadingEndsTheServerQuietly) {
  TempHome home;
  // The reading end of stdout is closed before anything is written: the first reply fails
  // with EPIPE, and the server must exit 0 instead of dying of SIGPIPE.
  tintdock::testing::Child server(tintdock::testing::mcpPath(),
                                  {{}, Stream::Pipe, Stream::Pipe, Stream::Pipe});
  server.closeOut();
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += "{\"id\":1,\"method\":\"ping\"}\n";
  server.write(requests);  // fails once the server has gone
  server.closeIn();
  const std::string err = server.readAllErr(10s);
  const auto status = server.wait(10s);
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_NE(err.find("stdout closed; exiting"), std::string::npos) << err;
}

}  // namespace
}  // namespace tintdock::mcp
