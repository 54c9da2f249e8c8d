// Detection against stand-in tools: the answer comes from the tool's exit status alone.
#include "browser-host/detection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace tintdock::browser {
namespace {

using namespace std::chrono_literals;
using tintdock::testing::TempHome;

class DetectionTest : public ::testing::Test {
 protected:
  // An executable shell script in the temporary home.
  std::string tool(const std::string& name, const std::string& body) {
    std::string path = home_.path() + "/" + name;
    tintdock::testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  bool detect(const std::string& path, std::chrono::milliseconds watchdog = 5000ms) {
    lines_.clear();
    return isMainAppRunning(
        path, "Tintdock", [this](std::string_view line) { lines_.emplace_back(line); }, watchdog);
  }

  TempHome home_;
  std::vector<std::string> lines_;
};

TEST_F(DetectionTest, AnswerIsTheExitStatus) {
  struct Case {
    const char* name;
    std::string body;
    bool running;
    const char* diagnostic;  // "" when none
  };
  const Case cases[] = {
      {"status 0", "exit 0", true, ""},
      {"status 0 with garbage output", "printf '\\377\\376 not pids'; exit 0", true, ""},
      {"status 1, no output", "exit 1", false, "pgrep returned false, output: ''"},
      {"status 1 with output trimmed", "printf ' \\t 123\\n456 \\n\\n'; exit 1", false,
       "pgrep returned false, output: '123\n456'"},
      {"status 2 (usage error)", "echo 'pgrep: bad option' >&2; exit 2", false,
       "pgrep returned false, output: ''"},
      {"output that is not UTF-8 reads as nothing", "printf '12\\377'; exit 3", false,
       "pgrep returned false, output: ''"},
      {"killed by a signal", "kill -9 $$", false, "pgrep returned false, output: ''"},
      // A tool that fills its stderr pipe must not hang the host.
      {"much stderr", "head -c 300000 /dev/zero >&2; exit 0", true, ""},
      {"much stdout", "yes 1 | head -n 100000; exit 0", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect(tool("tool", c.body)), c.running);
    if (*c.diagnostic) {
      EXPECT_EQ(lines_, std::vector<std::string>{c.diagnostic});
    } else {
      EXPECT_TRUE(lines_.empty());
    }
  }
}

TEST_F(DetectionTest, PassesExactlyTwoArguments) {
  const std::string out = home_.path() + "/args";
  std::string path = tool("tool", "for a in \"$@\"; do echo \"[$a]\"; done > '" + out + "'");
  EXPECT_TRUE(detect(path));
  EXPECT_EQ(tintdock::testing::readFile(out), "[-x]\n[Tintdock]\n");
}

TEST_F(DetectionTest, ToolThatCannotStartAnswersFalseAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(detect(home_.path() + "/no-such-tool"));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("pgrep failed: ", 0), 0u) << lines_[0];
  EXPECT_GT(lines_[0].size(), std::string("pgrep failed: ").size()) << "carries a reason";

  std::string notExecutable = home_.path() + "/plain";
  tintdock::testing::writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(detect(notExecutable));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("pgrep failed: ", 0), 0u) << lines_[0];
  // No watchdog wait on this path (a hang would take 5 s per call).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(DetectionTest, HungToolIsTerminatedByTheWatchdogAndReaped) {
  const std::string pidFile = home_.path() + "/pid";
  std::string path = tool("hang", "echo $$ > '" + pidFile + "'; printf 'partial '; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(detect(path, 300ms));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 10s) << "the watchdog did not end the tool";
  EXPECT_EQ(lines_, std::vector<std::string>{"pgrep returned false, output: 'partial'"});
  // The child is gone and reaped: no process (not even a zombie) with its id remains ours.
  pid_t pid = std::stoi(tintdock::testing::readFile(pidFile));
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tintdock::browser
