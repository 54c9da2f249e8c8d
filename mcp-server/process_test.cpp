// The built TintdockMCP run as a child process, the way an AI tool runs it.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "common/files.h"
#include "mcp-server/color_analysis.h"
#include "mcp-server/line_loop.h"
#include "mcp-server/test_support.h"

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

// A number id comes back as the number text it was sent as, on every reply path; the parse
// error's id stays null.
TEST(Process, NumberIdsComeBackAsSent) {
  TempHome home;
  writePreferences(home, Json::array({storedTemplate("p1", "Mine", {{"c1", "Red", "#ff0000"}})}));
  const std::string parseError =
      R"({"error":{"code":-32700,"message":"Parse error: input was not a JSON object"},"id":null,"jsonrpc":"2.0"})";
  struct Case {
    std::string line;
    std::string reply;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
       R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", R"({"id":-0,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id": 1E2 ,"method":"ping"})",
       R"({"id":1E2,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"params":{"id":9},"method":"ping","id":2.50})",
       R"({"id":2.50,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":-1e-7,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":-1e-7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1e5,"method":"tools/call","params":{"name":"x"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: x"},"id":1e5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":9007199254740993,"method":"tools/call","params":{"name":"get_palette"}})",
       R"({"id":9007199254740993,"jsonrpc":"2.0","result":{"content":[{"text":"No palette matched. Call list_palettes to see what exists.","type":"text"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":1E400,"method":"ping"})", parseError},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.input = c.line + "\n";
    auto run = tintdock::testing::runProgram(tintdock::testing::mcpPath(), options);
    EXPECT_EQ(run.out, c.reply + "\n") << c.line;
  }
  // A tool result echoes the id too.
  RunOptions options;
  options.input =
      R"({"jsonrpc":"2.0","id":1.10,"method":"tools/call","params":{"name":"list_palettes"}})"
      "\n";
  auto run = tintdock::testing::runProgram(tintdock::testing::mcpPath(), options);
  EXPECT_EQ(run.out.rfind(R"({"id":1.10,"jsonrpc":"2.0","result":{"content":)", 0), 0u) << run.out;
}

// Whether the reader of the pipe whose write end is `fd` has taken every byte written to it,
// within `timeout`.
bool waitUntilPipeIsRead(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) != 0) return false;
    if (unread == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// The line limit counts a CRLF the same whether its two bytes arrive in one read or in two.
TEST(Process, CrlfAtTheLineLimitWhetherItArrivesTogetherOrApart) {
  TempHome home;
  const std::string request = R"({"id":1,"method":"ping"})";
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                           "\n";
  const std::string parseError =
      R"({"error":{"code":-32700,"message":"Parse error: input was not a JSON object"},"id":null,"jsonrpc":"2.0"})"
      "\n";
  std::string atLimit = request + std::string(kMaxLineBytes - request.size(), ' ');
  struct Case {
    const char* name;
    std::string line;
    bool apart;
    std::string reply;
  } cases[] = {
      {"at the limit, CR and LF together", atLimit, false, pong},
      {"at the limit, CR and LF apart", atLimit, true, pong},
      {"one byte over, CR and LF apart", atLimit + " ", true, parseError},
  };
  for (const auto& c : cases) {
    tintdock::testing::Child server(tintdock::testing::mcpPath());
    if (c.apart) {
      ASSERT_TRUE(server.write(c.line + "\r"));
      // The LF goes only once the server has read everything up to the CR.
      ASSERT_TRUE(waitUntilPipeIsRead(server.in(), 60s));
      ASSERT_TRUE(server.write("\n"));
    } else {
      ASSERT_TRUE(server.write(c.line + "\r\n"));
    }
    ASSERT_TRUE(server.write(request + "\r\n"));
    server.closeIn();
    EXPECT_EQ(server.readAll(60s), c.reply + pong) << c.name;
    const auto status = server.wait(10s);
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  }
}

// What a client does in its version probe: a throwaway process gets one per-request
// "server/discover", then its input closes and it is sent SIGTERM at once; or it is signalled
// with its input still open. Either way the reply comes at once, the process ends with status
// 0, and it leaves nothing in the home folder: no usage record.
TEST(Process, VersionProbeThenSignal) {
  const std::string probe =
      R"({"jsonrpc":"2.0","id":"server-discover-probe-1","method":"server/discover","params":{"_meta":{)"
      R"("io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
      R"("io.modelcontextprotocol/clientInfo":{"name":"probe","version":"1"},)"
      R"("io.modelcontextprotocol/clientCapabilities":{}}}})"
      "\n";
  for (bool closeInputFirst : {true, false}) {
    TempHome home;
    tintdock::testing::Child server(
        tintdock::testing::mcpPath(),
        {{"--client", "probe"}, Stream::Pipe, Stream::Pipe, Stream::Pipe});
    ASSERT_TRUE(server.write(probe));
    std::string out;
    while (out.find('\n') == std::string::npos) {
      std::string more = server.read(64 * 1024, 10s);
      if (more.empty()) break;
      out += more;
    }
    ASSERT_EQ(out.back(), '\n') << out;
    Json reply = Json::parse(out);
    EXPECT_EQ(reply["id"], "server-discover-probe-1");
    EXPECT_EQ(reply["result"]["resultType"], "complete") << out;
    if (closeInputFirst) server.closeIn();
    server.kill(SIGTERM);
    const std::string err = server.readAllErr(10s);
    const auto status = server.wait(10s);
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    if (!closeInputFirst) {
      EXPECT_NE(err.find(kStopSignalMessage), std::string::npos) << err;
    }
    EXPECT_EQ(server.readAll(10s), "");
    EXPECT_FALSE(tintdock::files::fileExists(home.path() + "/Library")) << closeInputFirst;
  }
}

// The record is keyed by the name it stores: a client id that is not UTF-8 is stored with
// U+FFFD and found again under that name. Other clients' numbers stay as they were written.
TEST(Process, UsageRecordKeyedByTheNameItStores) {
  TempHome home;
  const std::string path =
      home.path() + "/Library/Application Support/TintDock/ai-tool-last-used.json";
  tintdock::testing::writeFile(path, R"({"big":18446744073709551616,"e":1E2,"z":-0})");
  RunOptions options;
  options.args = {"--client", "\xff"};
  options.input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_palettes"}})"
      "\n";
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(tintdock::testing::runProgram(tintdock::testing::mcpPath(), options).exitStatus, 0);
  }
  const std::string record = tintdock::testing::readFile(path);
  const std::string prefix = R"({"big":18446744073709551616,"e":1E2,"z":-0,")"
                             "\xEF\xBF\xBD\":";
  EXPECT_EQ(record.rfind(prefix, 0), 0u) << record;
  // One member for the client, holding the later time.
  EXPECT_EQ(record.find("\xEF\xBF\xBD"), record.rfind("\xEF\xBF\xBD")) << record;
  EXPECT_EQ(Json::parse(record).size(), 4u) << record;
}

// A palette of 200 colours: what the browser extension can store, and the largest one whose
// colours are all compared with each other.
std::string wideHex(size_t i) {
  if (i % 50 == 7) return "#FFF";
  if (i % 40 == 3) return "#ffffff";
  if (i % 40 == 5) return "000000";
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%06x", unsigned(((i % 150) * uint64_t{2654435761}) & 0xFFFFFF));
  return hex;
}

Json widePalette(size_t colors) {
  std::vector<StoredColor> list;
  for (size_t i = 0; i < colors; ++i) {
    list.push_back({"C" + std::to_string(i), "Colour " + std::to_string(i), wideHex(i)});
  }
  return Json::array({storedTemplate("P1", "Wide", list)});
}

uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3;
  return hash;
}

const std::string kBrandPaletteCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_brand_palette"}})"
    "\n";

TEST(Process, TwoHundredColourReportIsAsItWas) {
  TempHome home;
  writePreferences(home, widePalette(200));
  RunOptions options;
  options.input = kBrandPaletteCall;
  auto run = tintdock::testing::runProgram(tintdock::testing::mcpPath(), options);
  // Size and FNV-1a hash of the reply the server gave before the pair analysis was bounded.
  EXPECT_EQ(run.out.size(), 597918u);
  EXPECT_EQ(fnv1a(run.out), 0x3ae123ea955a2167u);
  EXPECT_EQ(run.out.find("colorsComparedWithEachOther"), std::string::npos);
}

// Stored by a program without limits, a palette of 3,000 colours made a reply of 169 MB. The
// first 200 colours are compared with each other, the others with white and black alone, and
// the report says how many were compared.
TEST(Process, ThreeThousandColourReportStaysSmall) {
  TempHome home;
  auto brandPayload = [&](size_t colors, size_t* replySize) {
    writePreferences(home, widePalette(colors));
    RunOptions options;
    options.input = kBrandPaletteCall;
    auto run = tintdock::testing::runProgram(tintdock::testing::mcpPath(), options);
    EXPECT_EQ(run.exitStatus, 0);
    *replySize = run.out.size();
    auto replies = replyLines(run.out);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty()
               ? Json()
               : Json::parse(replies[0]["result"]["content"][0]["text"].get<std::string>());
  };
  size_t replySize = 0;
  const Json compared = brandPayload(200, &replySize);
  const Json payload = brandPayload(3000, &replySize);
  EXPECT_LT(replySize, size_t{2} << 20);
  ASSERT_EQ(payload["colors"].size(), 3000u);
  EXPECT_EQ(payload["colorsComparedWithEachOther"], 200);
  // The first 200 entries are those of the palette of the first 200 colours.
  for (size_t i = 0; i < 200; ++i) {
    ASSERT_EQ(payload["colors"][i], compared["colors"][i]) << i;
  }
  for (size_t i : {size_t{200}, size_t{1203}, size_t{2999}}) {
    const Json& later = payload["colors"][i];
    Json both = later["readableAsTextOn"];
    for (const auto& hex : later["hardToReadOn"]) both.push_back(hex);
    for (const auto& hex : both) EXPECT_TRUE(hex == "#FFFFFF" || hex == "#000000") << later;
    EXPECT_EQ(later["hex"], normalizedHex(wideHex(i)));
  }
}

}  // namespace
}  // namespace tintdock::mcp
