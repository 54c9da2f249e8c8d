#include "mcp-server/line_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mcp-server/line_splitter.h"
#include "mcp-server/test_support.h"

namespace tintdock::mcp {
namespace {

using namespace tintdock::mcp::test;
using tintdock::testing::TempHome;

constexpr const char* kParseError =
    R"({"error":{"code":-32700,"message":"Parse error: input was not a JSON object"},"id":null,"jsonrpc":"2.0"})";

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReplyToLine, LineTable) {
  TempHome home;
  auto server = serverFor(home);
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> reply;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"spaces and tabs", "  \t \t", std::nullopt},
      {"Unicode space separators", "\u3000\u00A0 \u2003", std::nullopt},
      {"empty array", "[]", kParseError},
      {"batch", R"([{"id":1,"method":"ping"}])", kParseError},
      {"number", "42", kParseError},
      {"string", R"("ping")", kParseError},
      {"true", "true", kParseError},
      {"null", "null", kParseError},
      {"lone brace", "{", kParseError},
      {"two objects", R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})", kParseError},
      {"trailing comma", R"({"id":1,"method":"ping",})", kParseError},
      {"comment", R"({"id":1,"method":"ping"} // hi)", kParseError},
      {"spaces around object", "  \t{\"id\":1,\"method\":\"ping\"}   ", pong},
      {"no-break space around object", "\u00A0{\"id\":1,\"method\":\"ping\"}", kParseError},
      {"stray carriage return inside", "{\"id\":1,\r\"method\":\"ping\"}", pong},
      {"invalid UTF-8 in a string", "{\"id\":1,\"method\":\"p\xFFing\"}", kParseError},
      {"invalid UTF-8 alone", "\xC3\x28", kParseError},
      {"lone surrogate escape", R"({"id":"\ud800","method":"ping"})", kParseError},
      {"NUL byte", std::string("{\"id\":1,\"method\":\"ping\"}\0", 26), kParseError},
      {"deep array nesting", nested(100000), kParseError},
      {"deep nesting inside the id", "{\"id\":" + nested(5000) + ",\"method\":\"ping\"}",
       kParseError},
      {"nesting the parser accepts", "{\"id\":" + nested(500) + ",\"method\":\"ping\"}",
       R"({"id":)" + nested(500) + R"(,"jsonrpc":"2.0","result":{}})"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {"non-ASCII method echoed", R"({"id":1,"method":"pïng ✓"})",
       R"({"error":{"code":-32601,"message":"Method not found: pïng ✓"},"id":1,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replyToLine(server, c.line), c.reply) << c.name;
  }
}

// A number id comes back as the number text it was sent as, whatever the reader makes of its
// value (beyond 64 bits, -0, exponents). Other ids come back as the tree serialiser writes
// what it read: strings re-escaped, object members in name order with the last of a repeated
// name.
TEST(ReplyToLine, EchoedIdsByteForByte) {
  TempHome home;
  auto server = serverFor(home);
  struct Case {
    const char* id;
    const char* echoed;
  } cases[] = {
      {"7", "7"},
      {"-0", "-0"},
      {"-0.0", "-0.0"},
      {"1.0", "1.0"},
      {"1e5", "1e5"},
      {"1E+2", "1E+2"},
      {" \t1E2\r\n ", "1E2"},
      {"-1e-7", "-1e-7"},
      {"1e16", "1e16"},
      {"0.1", "0.1"},
      {"2.50", "2.50"},
      {"1765000000000", "1765000000000"},
      {"1765000000000.0", "1765000000000.0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"5e-324", "5e-324"},
      {R"("a\"b\\c\/d\u0001\u001F\u007f\u2028\ud83d\ude00\u00e9")",
       "\"a\\\"b\\\\c/d\\u0001\\u001f\x7f\u2028\U0001F600\u00e9\""},
      {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {"true", "true"},
      {"null", "null"},
      {"[ ]", "[]"},
      {"[1E2]", "[100.0]"},
      {R"({"z":1,"a":{"y":2.0,"b":"c"},"a":3})", R"({"a":3,"z":1})"},
      {R"([1,"x",{"b":1,"a":[true,null]}])", R"([1,"x",{"a":[true,null],"b":1}])"},
  };
  for (const auto& c : cases) {
    std::string line = std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + c.id + "}";
    EXPECT_EQ(replyToLine(server, line),
              std::string(R"({"id":)") + c.echoed + R"(,"jsonrpc":"2.0","result":{}})")
        << c.id;
  }
}

// Runs the loop over memory files; returns {stdout, stderr}.
struct LoopRun {
  std::string out, err;
  int status = -1;
};

int memoryFile(std::string_view bytes) {
  char name[] = "/tmp/mcp-test-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  unlink(name);  // gone once closed
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string contents(int fd) {
  std::string bytes;
  lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, n);
  return bytes;
}

LoopRun runLoop(const MCPServer& server, std::string_view input,
                size_t maxLineBytes = kMaxLineBytes) {
  LoopOptions options;
  options.inFd = memoryFile(input);
  options.outFd = memoryFile("");
  options.errFd = memoryFile("");
  options.maxLineBytes = maxLineBytes;
  LoopRun run;
  run.status = runServer(server, options);
  run.out = contents(options.outFd);
  run.err = contents(options.errFd);
  close(options.inFd);
  close(options.outFd);
  close(options.errFd);
  return run;
}

// What the splitter hands out for `reads` arriving one after another, then the end of input;
// a line reported as too long shows as "<too long>".
std::vector<std::string> splitReads(const std::vector<std::string>& reads, size_t maxLineBytes) {
  LineSplitter splitter(maxLineBytes);
  std::vector<std::string> items;
  auto take = [&](const LineSplitter::Item& item) {
    items.push_back(item.tooLong ? "<too long>" : std::string(item.line));
  };
  for (const std::string& read : reads) {
    while (auto item = splitter.next()) take(*item);
    std::memcpy(splitter.space(read.size()), read.data(), read.size());
    splitter.received(read.size());
  }
  while (auto item = splitter.next()) take(*item);
  while (auto item = splitter.finish()) take(*item);
  return items;
}

// The id that is echoed is the request's own "id": the last one of the line, never one inside
// another member, whatever the spelling of its name.
TEST(ReplyToLine, EchoedIdIsTheLastTopLevelId) {
  TempHome home;
  auto server = serverFor(home);
  struct Case {
    const char* line;
    const char* echoed;
  } cases[] = {
      {R"({"id":1E2,"method":"ping","id":2.50})", "2.50"},
      {R"({"id":"a","method":"ping","id":-0})", "-0"},
      {R"({"id":1E2,"method":"ping","id":"a"})", R"("a")"},
      {R"({"params":{"id":1E2},"id":3E0,"method":"ping"})", "3E0"},
      {R"({"x":"\"id\":1E2","id":4E0,"method":"ping"})", "4E0"},
      {R"({"\u0069d":5E0,"method":"ping"})", "5E0"},
      {"\xEF\xBB\xBF{\"id\":6E0,\"method\":\"ping\"}", "6E0"},
      {R"({"method":"ping"})", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replyToLine(server, c.line),
              std::string(R"({"id":)") + c.echoed + R"(,"jsonrpc":"2.0","result":{}})")
        << c.line;
  }
}

TEST(LineSplitter, Table) {
  using namespace std::string_literals;
  using Lines = std::vector<std::string>;
  const std::string tooLong = "<too long>";
  struct Case {
    const char* name;
    Lines reads;
    size_t max;
    Lines lines;
  } cases[] = {
      {"nothing", {}, 8, {}},
      {"lines", {"a\nbc\n"}, 8, {"a", "bc"}},
      {"CRLF", {"a\r\nb\r\n"}, 8, {"a", "b"}},
      {"only the CR before LF goes", {"a\r\r\nb\rc\n"}, 8, {"a\r", "b\rc"}},
      {"last line without newline", {"a\nb"}, 8, {"a", "b"}},
      {"last line keeps its CR", {"a\r"}, 8, {"a\r"}},
      {"empty lines", {"\n\r\n\n"}, 8, {"", "", ""}},
      {"a line split across reads", {"ab", "c\nd", "e", "\n"}, 8, {"abc", "de"}},
      {"CRLF split across reads", {"a\r", "\nb\n"}, 8, {"a", "b"}},
      {"a read ending on a newline", {"a\n", "b\n"}, 8, {"a", "b"}},
      {"NUL bytes are line content", {"a\0b\n\0\n"s}, 8, {"a\0b"s, "\0"s}},
      {"exactly at the limit", {"abc\nabc\r\n"}, 3, {"abc", "abc"}},
      {"over the limit within one read", {"abcd\nab\n"}, 3, {tooLong, "ab"}},
      {"over the limit across reads, the rest skipped",
       {"ab", "cd", "ef", "gh\nx\n"},
       3,
       {tooLong, "x"}},
      {"skipped up to a newline in a later read", {"abcd", "ef", "\n", "y\n"}, 3, {tooLong, "y"}},
      {"over-long last line without newline", {"x\nabcdef"}, 3, {"x", tooLong}},
      {"over-long last line in small reads", {"ab", "cd"}, 3, {tooLong}},
      {"CRLF at the limit, CR and LF in separate reads", {"abc\r", "\nx\n"}, 3, {"abc", "x"}},
      {"CRLF at the limit, CR alone in a read", {"ab", "c", "\r", "\n"}, 3, {"abc"}},
      {"CR at the limit followed by more than LF", {"abc\r", "d\n"}, 3, {tooLong}},
      {"two CRs at the limit, apart", {"abc\r", "\r\n"}, 3, {tooLong}},
      {"two CRs at the limit, together", {"abc\r\r\n"}, 3, {tooLong}},
      {"last line at the limit ending in CR, apart", {"abc", "\r"}, 3, {tooLong}},
      {"last line at the limit ending in CR, together", {"abc\r"}, 3, {tooLong}},
      {"the limit counts each line afresh",
       {"abc\nabc\nabcd\nabc"},
       3,
       {"abc", "abc", tooLong, "abc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitReads(c.reads, c.max), c.lines) << c.name;
  }
}

std::string pong(int id) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"jsonrpc":"2.0","result":{}})"
         "\n";
}
std::string ping(int id) { return R"({"id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

TEST(RunServer, LinesAndTerminators) {
  TempHome home;
  auto server = serverFor(home, {"x", "--client", "t"});
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"nothing", "", ""},
      {"CRLF", ping(1) + "\r\n" + ping(2) + "\r\n", pong(1) + pong(2)},
      {"last line without newline", ping(1) + "\n" + ping(2), pong(1) + pong(2)},
      {"last line with CR only", ping(1) + "\r", pong(1)},
      {"blank lines between", "\n\r\n  \n" + ping(1) + "\n\t\n\n" + ping(2) + "\n\n",
       pong(1) + pong(2)},
      {"bad line does not stop the loop", "[\n\xFF\xFE\n" + ping(3) + "\n",
       std::string(kParseError) + "\n" + kParseError + "\n" + pong(3)},
      {"notification answers nothing",
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n" +
           ping(4),
       pong(4)},
  };
  for (const auto& c : cases) {
    auto run = runLoop(server, c.input);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, c.output) << c.name;
    EXPECT_EQ(run.err,
              "TintdockMCP started for client 't' (supported protocol revisions: 2026-07-28, "
              "2025-11-25)\nstdin closed; exiting\n")
        << c.name;
  }
}

TEST(RunServer, ManyLinesAcrossReadChunks) {
  TempHome home;
  auto server = serverFor(home);
  std::string input, expected;
  // Lines of varying length so that line ends fall everywhere relative to the read size.
  for (int i = 0; i < 5000; ++i) {
    input += R"({"method":"ping","pad":")" + std::string(i % 97, 'x') + R"(","id":)" +
             std::to_string(i) + "}\n";
    expected += pong(i);
  }
  auto run = runLoop(server, input);
  EXPECT_EQ(run.out, expected);
}

TEST(RunServer, OverlongLinesAreRefusedAndSkipped) {
  TempHome home;
  auto server = serverFor(home);
  std::string atCap = ping(1) + std::string(100 - ping(1).size(), ' ');
  ASSERT_EQ(atCap.size(), 100u);
  std::string huge = R"({"id":2,"method":"ping","pad":")" + std::string(300000, 'y') + "\"}";
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"exactly at the cap", atCap + "\n" + ping(3) + "\n", pong(1) + pong(3)},
      {"one byte over, in one read", atCap + " \n" + ping(3) + "\n",
       std::string(kParseError) + "\n" + pong(3)},
      {"spanning many reads", huge + "\n" + ping(3) + "\n",
       std::string(kParseError) + "\n" + pong(3)},
      {"at end of input without newline", ping(3) + "\n" + huge, pong(3) + kParseError + "\n"},
  };
  for (const auto& c : cases) {
    auto run = runLoop(server, c.input, 100);
    EXPECT_EQ(run.out, c.output) << c.name;
  }
  // The default cap is far above any real request.
  EXPECT_EQ(runLoop(server, huge + "\n").out, pong(2));
}

TEST(RunServer, StopsWhenTheClientNoLongerReads) {
  signal(SIGPIPE, SIG_IGN);
  TempHome home;
  auto server = serverFor(home);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  LoopOptions options;
  options.inFd = memoryFile(ping(1) + "\n" + ping(2) + "\n");
  options.outFd = pipeFds[1];
  options.errFd = memoryFile("");
  EXPECT_EQ(runServer(server, options), 0);
  std::string err = contents(options.errFd);
  EXPECT_NE(err.find("\nstdout closed; exiting\n"), std::string::npos) << err;
  close(pipeFds[1]);
  close(options.inFd);
  close(options.errFd);
}

}  // namespace
}  // namespace tintdock::mcp
