#include "common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testing/testing.h"

namespace tintdock::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Where this system keeps `true` (/usr/bin on macOS, both places on Debian).
std::string truePath() {
  return access("/usr/bin/true", X_OK) == 0 ? "/usr/bin/true" : "/bin/true";
}

Result sh(const std::string& script, Options options = {}) {
  return run("/bin/sh", {"-c", script}, options);
}

class ProcessTest : public ::testing::Test {
 protected:
  // Every run reaps its own child: none is left for the test process to wait for.
  void TearDown() override {
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
  tintdock::testing::TempHome home_;
};

TEST_F(ProcessTest, CollectsOutputAndStatus) {
  struct Case {
    std::string path;
    std::vector<std::string> args;
    std::string output;
    bool exited;
    int status;
  };
  const Case cases[] = {
      {"/bin/echo", {"hello", "two words"}, "hello two words\n", true, 0},
      {"/bin/echo", {"-n", "$HOME;`x`"}, "$HOME;`x`", true, 0},  // no shell in between
      {truePath(), {}, "", true, 0},
      {"/bin/sh", {"-c", "echo partial; exit 3"}, "partial\n", true, 3},
      {"/bin/sh", {"-c", "kill -9 $$"}, "", false, -1},
  };
  for (const Case& c : cases) {
    Result r = run(c.path, c.args, {});
    EXPECT_TRUE(r.started) << c.path << " " << r.startError;
    EXPECT_EQ(r.output, c.output) << c.path;
    EXPECT_EQ(r.exited, c.exited) << c.path;
    EXPECT_EQ(r.exitStatus, c.status) << c.path;
    EXPECT_EQ(r.signal, c.exited ? 0 : SIGKILL) << c.path;
    EXPECT_FALSE(r.timedOut) << c.path;
  }
}

TEST_F(ProcessTest, ArgvZeroIsThePath) {
  Result r = sh("echo \"$0\"");
  EXPECT_EQ(r.output, "/bin/sh\n");
}

TEST_F(ProcessTest, NotStartable) {
  tintdock::testing::writeFile(home_.path() + "/not-executable", "#!/bin/sh\necho hi\n");
  const std::string cases[] = {home_.path() + "/missing", home_.path() + "/not-executable",
                               home_.path()};
  for (const std::string& path : cases) {
    auto start = Clock::now();
    Result r = run(path, {}, {.pipeStderr = true, .timeout = 5000ms});
    EXPECT_FALSE(r.started) << path;
    EXPECT_FALSE(r.startError.empty()) << path;
    EXPECT_FALSE(r.exited) << path;
    EXPECT_LT(Clock::now() - start, 1s) << path;
  }
}

TEST_F(ProcessTest, TimeoutTerminatesChild) {
  auto start = Clock::now();
  Result r = run("/bin/sleep", {"10"}, {.pipeStderr = true, .timeout = 200ms});
  auto elapsed = Clock::now() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 1200ms);
}

TEST_F(ProcessTest, ChildIgnoringTermIsKilledAfterGrace) {
  auto start = Clock::now();
  Result r =
      sh("trap '' TERM; echo ready; while :; do :; done", {.pipeStderr = true, .timeout = 200ms});
  auto elapsed = Clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.output, "ready\n");
  EXPECT_GE(elapsed, 1100ms);
  EXPECT_LT(elapsed, 3s);
}

TEST_F(ProcessTest, QuickChildIsNotTimedOut) {
  Result r = run("/bin/echo", {"x"}, {.pipeStderr = true, .timeout = 5000ms});
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.output, "x\n");
}

TEST_F(ProcessTest, GrandchildHoldingPipeDoesNotHang) {
  auto start = Clock::now();
  // The background sleep inherits the output pipe and keeps it open after sh has exited.
  Result r = sh("sleep 3 & echo started; exit 4", {.pipeStderr = true, .timeout = 10s});
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_EQ(r.output, "started\n");
  EXPECT_FALSE(r.timedOut);
}

TEST_F(ProcessTest, ChildClosingOutputEarlyIsStillWaitedFor) {
  Result r = sh("exec >&-; sleep 0.3; exit 7", {.pipeStderr = true, .timeout = 5s});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 7);
}

TEST_F(ProcessTest, LargeOutputsDoNotDeadlock) {
  Result out = sh("head -c 1000000 /dev/zero");
  EXPECT_EQ(out.output.size(), 1'000'000u);
  // A child filling its stderr pipe must not stall: the pipe is drained and discarded.
  Result err = sh("head -c 1000000 /dev/zero >&2; echo done", {.pipeStderr = true, .timeout = 10s});
  EXPECT_EQ(err.output, "done\n");
  EXPECT_TRUE(err.exited);
}

TEST_F(ProcessTest, StderrPipedOrInherited) {
  const std::string capture = home_.path() + "/stderr";
  int file = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  dup2(file, STDERR_FILENO);
  close(file);
  Result piped = sh("echo out; echo piped-err >&2", {.pipeStderr = true, .timeout = std::nullopt});
  Result inherited =
      sh("echo out; echo inherited-err >&2", {.pipeStderr = false, .timeout = std::nullopt});
  dup2(saved, STDERR_FILENO);
  close(saved);

  EXPECT_EQ(piped.output, "out\n");
  EXPECT_EQ(inherited.output, "out\n");
  EXPECT_EQ(tintdock::testing::readFile(capture), "inherited-err\n");
}

TEST_F(ProcessTest, StderrKeptOnRequest) {
  Options options;
  options.collectStderr = true;
  Result kept = sh("echo out; echo kept-err >&2", options);
  EXPECT_EQ(kept.output, "out\n");
  EXPECT_EQ(kept.errors, "kept-err\n");
  EXPECT_EQ(sh("echo dropped-err >&2").errors, "");
}

TEST_F(ProcessTest, WorksWithStandardDescriptorClosed) {
  // The browser host may have closed its stdin; a new pipe then gets descriptor 0.
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  close(STDIN_FILENO);
  Result r = run("/bin/echo", {"still"}, {});
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.output, "still\n");
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignals) {
  // This process ignores SIGPIPE (as the hosts do); the child must not inherit that.
  // A shell cannot undo a signal ignored when it started, so one that inherited the
  // ignored SIGPIPE would survive sending it to itself.
  auto previous = signal(SIGPIPE, SIG_IGN);
  Result r = sh("kill -PIPE $$; echo survived");
  signal(SIGPIPE, previous);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.output, "");
}

TEST(Deadline, TermThenKillAfterTheGrace) {
  using Action = Deadline::Action;
  const Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;
    Action action;
    int waitMs;
  };
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> timeout;
    std::vector<Step> steps;
  } cases[] = {
      {"no timeout", std::nullopt, {{0ms, Action::None, -1}, {1h, Action::None, -1}}},
      {"before the timeout",
       200ms,
       {{0ms, Action::None, 200}, {150ms, Action::None, 50}, {199ms, Action::None, 1}}},
      {"at the timeout, then the grace",
       200ms,
       {{200ms, Action::Terminate, 1000},
        {200ms, Action::None, 1000},
        {700ms, Action::None, 500},
        {1200ms, Action::Kill, -1},
        {5000ms, Action::None, -1}}},
      {"a late look terminates first, kills a grace after that",
       200ms,
       {{900ms, Action::Terminate, 1000}, {1899ms, Action::None, 1}, {1900ms, Action::Kill, -1}}},
      {"zero timeout", 0ms, {{0ms, Action::Terminate, 1000}}},
  };
  for (const Case& c : cases) {
    Deadline deadline(t0, c.timeout, 1000ms);
    for (const Step& step : c.steps) {
      EXPECT_EQ(deadline.due(t0 + step.at), step.action) << c.name << " at " << step.at.count();
      EXPECT_EQ(deadline.waitMs(t0 + step.at), step.waitMs) << c.name << " at " << step.at.count();
    }
  }
  // Rounded up, so that a wait never wakes just before the action is due.
  Deadline deadline(t0, 200ms, 1000ms);
  EXPECT_EQ(deadline.waitMs(t0 + 199500us), 1);
}

TEST_F(ProcessTest, SpawnConnectsTheStreamsAsAsked) {
  // stdin from a pipe, stdout to /dev/null, stderr to a pipe.
  std::string error;
  auto child = spawn("/bin/sh", {"-c", "read line; echo \"got $line\" >&2; echo lost"},
                     {Stream::Pipe, Stream::Null, Stream::Pipe}, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_LT(child->out.get(), 0);
  ASSERT_GE(child->in.get(), 0);
  ASSERT_GE(child->err.get(), 0);
  ASSERT_EQ(write(child->in.get(), "x\n", 2), 2);
  child->in.reset();
  std::string err;
  char buffer[256];
  ssize_t n;
  while ((n = read(child->err.get(), buffer, sizeof buffer)) > 0) err.append(buffer, n);
  int status = 0;
  ASSERT_EQ(waitpid(child->pid, &status, 0), child->pid);
  EXPECT_EQ(err, "got x\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_FALSE(spawn(home_.path() + "/missing", {}, {}, &error));
  EXPECT_FALSE(error.empty());
}

// In its own folder (where the platform can set one) and leading its own process group.
TEST_F(ProcessTest, SpawnPlacesTheChildAsAsked) {
  const std::string folder = home_.path() + "/place";
  tintdock::testing::writeFile(folder + "/marker", "");
  std::string error;
  auto child = spawn("/bin/sh", {"-c", "pwd -P; ls; ps -o pgid= -p $$"},
                     {Stream::Inherit, Stream::Pipe, Stream::Null}, &error, {folder, true});
  ASSERT_TRUE(child) << error;
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(child->out.get(), buffer, sizeof buffer)) > 0) out.append(buffer, n);
  int status = 0;
  ASSERT_EQ(waitpid(child->pid, &status, 0), child->pid);
  char real[4096];
  ASSERT_NE(realpath(folder.c_str(), real), nullptr);
  if (std::string(platform::name()) != "posix") {
    EXPECT_EQ(out.substr(0, out.find('\n')), real) << out;
    EXPECT_NE(out.find("\nmarker\n"), std::string::npos) << out;
  }
  // The group's id is the child's own pid.
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_EQ(std::stoi(last), child->pid) << out;
  EXPECT_NE(getpgid(0), child->pid);
}

TEST_F(ProcessTest, SeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(3, 0);
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        std::string word = std::to_string(t) + "-" + std::to_string(i);
        Result r = run("/bin/echo", {word}, {.pipeStderr = true, .timeout = 5s});
        if (!r.exited || r.output != word + "\n") ++wrong[t];
      }
    });
  }
  // A slow run in parallel does not hold the others up.
  auto start = Clock::now();
  Result slow = run("/bin/sleep", {"10"}, {.pipeStderr = true, .timeout = 300ms});
  for (auto& th : threads) th.join();
  EXPECT_TRUE(slow.timedOut);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(wrong, std::vector<int>(3, 0));
}

}  // namespace
}  // namespace tintdock::process
