#include "setup-tool/ping.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "testing/testing.h"

namespace tintdock::setup {
namespace {

using namespace std::chrono_literals;

const std::string kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

class PingTest : public ::testing::Test {
 protected:
  // As the program's start-up does: a host that ends before it reads must not end the test.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  // A host written as a shell script.
  std::string host(const std::string& name, const std::string& body) {
    const std::string path = home_.path() + "/bin/" + name;
    tintdock::testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  tintdock::testing::TempHome home_;
};

// printf's octal escapes for a frame of `body` in this machine's byte order.
std::string framePrintf(const std::string& body) {
  std::string frame = tintdock::testing::frame(body);
  std::string out;
  for (unsigned char c : frame) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    out += octal;
  }
  return "printf '" + out + "'";
}

TEST_F(PingTest, TakesAPongAndShowsItInItsOwnOrder) {
  const std::string seen = home_.path() + "/seen";
  const std::string program =
      host("pong", "echo \"$PWD $*\" > " + seen + "; head -c 19 > " + seen + ".in; " +
                       framePrintf(R"({"type": "pong", "message": "hi", "n": 1.50})") +
                       "; cat >/dev/null");
  const PingResult r = pingHost(program, kOrigin, 10s, Layout::Linux);
  ASSERT_TRUE(r.answered) << r.problem;
  EXPECT_EQ(r.reply, R"({"type":"pong","message":"hi","n":1.50})");
  EXPECT_EQ(r.replyType, "pong");
  // Started as the browser starts it: in its folder (where the system can give a new process
  // one: the portable layer cannot), the origin its one argument.
  char here[4096];
  const std::string folder = std::string(platform::name()) == "posix"
                                 ? std::string(getcwd(here, sizeof here))
                                 : home_.path() + "/bin";
  EXPECT_EQ(tintdock::testing::readFile(seen), folder + " " + kOrigin + "\n");
  EXPECT_EQ(tintdock::testing::readFile(seen + ".in"), tintdock::testing::frame(kPingRequest));
}

TEST_F(PingTest, NamesWhatWentWrong) {
  const struct {
    const char* why;
    std::string body;
    Layout layout;
    std::string problem;
    std::optional<int> exitStatus;
    int signal;
  } cases[] = {
      {"an exit without a reply", "head -c 19 >/dev/null; exit 3", Layout::Linux,
       "it ended (exit status 3) without a whole reply", 3, 0},
      {"half a frame", "printf 'abc'; exit 0", Layout::Linux,
       "it ended (exit status 0) without a whole reply after 3 bytes", 0, 0},
      {"killed by the system on a Mac", "kill -9 $$", Layout::MacOS,
       "it was killed by SIGKILL (signal 9) without a whole reply: macOS kills a program this "
       "way when it refuses to run it: a quarantined program, or one whose code signature is "
       "missing or invalid (see the quarantine and signature checks)",
       std::nullopt, SIGKILL},
      {"a crash", "kill -SEGV $$", Layout::Linux,
       "it was killed by SIGSEGV (signal " + std::to_string(SIGSEGV) +
           ") without a whole reply: it crashed",
       std::nullopt, SIGSEGV},
      {"text instead of frames", "echo 'debug output'; sleep 5", Layout::Linux,
       "its reply starts with a length of 1969382756 bytes, more than the browser takes: it "
       "writes something other than frames ('debug output\\n')",
       std::nullopt, 0},
      {"a reply that is not JSON", framePrintf("{nope}"), Layout::Linux,
       "its reply is not JSON: '{nope}'", std::nullopt, 0},
      {"a reply that is an array", framePrintf("[1]"), Layout::Linux,
       "its reply is not a JSON object: [1]", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const PingResult r = pingHost(host("h", c.body), kOrigin, 10s, c.layout);
    EXPECT_FALSE(r.answered) << c.why;
    EXPECT_EQ(r.problem, c.problem) << c.why;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.why;
    EXPECT_EQ(r.signal, c.signal) << c.why;
  }
}

TEST_F(PingTest, EndsAProgramThatDoesNotAnswerWithWhatItStarted) {
  const std::string pid = home_.path() + "/pid";
  const std::string late = home_.path() + "/late";
  // The host and a process it started, which would leave a mark a second later.
  const std::string program =
      host("silent", "(sleep 1; touch " + late + ") & echo $$ > " + pid + "; exec sleep 60");
  const PingResult r = pingHost(program, kOrigin, 0.3s, Layout::Linux);
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.problem, "no reply within 0.3 s");
  EXPECT_NE(kill(std::stoi(tintdock::testing::readFile(pid)), 0), 0);
  EXPECT_EQ(errno, ESRCH);
  sleep(2);
  EXPECT_NE(access(late.c_str(), F_OK), 0) << "what the host started runs on";
}

TEST_F(PingTest, SaysWhyAProgramCannotStart) {
  const std::string program = home_.path() + "/bin/plain";
  tintdock::testing::writeFile(program,
                               "\x7f"
                               "ELF junk");
  chmod(program.c_str(), 0755);
  const PingResult r = pingHost(program, kOrigin, 1s, Layout::Linux);
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.problem, "cannot start it: Exec format error");
}

}  // namespace
}  // namespace tintdock::setup
