// The host's runs driven in-process over pipes, with short ticks and a detection the test
// controls.
#include "browser-host/host_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "browser-host/commands.h"
#include "browser-host/migration.h"
#include "platform/platform.h"
#include "plist/plist.h"
#include "testing/browser_trees.h"
#include "testing/testing.h"

namespace tintdock::browser {
namespace {

using namespace std::chrono_literals;
using json::Json;
using Clock = std::chrono::steady_clock;
using tintdock::testing::TempHome;

constexpr const char* kDomain = "com.example.TintdockTest";
constexpr const char* kStored =
    R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Brand","colors":[)"
    R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"Red","hex":"#FF0000"}]}])";

class Harness {
 public:
  Harness() {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_TRUE(tintdock::platform::makePipe(in_));
    EXPECT_TRUE(tintdock::platform::makePipe(out_));
    options.inFd = in_[0];
    options.outFd = out_[1];
    options.checkInterval = 10s;  // no ticks unless a test asks for them
    options.maxRuntime = 300;
    options.exitPause = 10ms;
    options.env.home = home_.path();
    options.env.isMainAppRunning = [this] {
      int n = ++calls;
      return detect ? detect(n) : running.load();
    };
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }

  ~Harness() {
    closeInput();
    if (runner_.joinable()) runner_.join();
    for (int fd : {in_[0], out_[0], out_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  void storeTemplates() {
    plist::Dictionary dict;
    plist::setValue(dict, "colorTemplates", plist::makeData(kStored));
    plist::setValue(dict, "activeTemplateId", plist::makeString("ACTIVE"));
    plist::setValue(dict, "colorLastModified", plist::makeReal(1700000000000));
    tintdock::testing::writePlist(home_.preferencesFile(std::string(kDomain) + ".plist"),
                                  std::move(dict));
  }

  enum class Run { Loop, OneShot, Host };
  void start(Run run = Run::Loop) {
    store_ = makePreferenceFiles(kDomain, options.env.home, *options.env.preferences);
    started_ = Clock::now();
    runner_ = std::thread([this, run] {
      switch (run) {
        case Run::Loop:
          end_ = runLoop(store_, options);
          break;
        case Run::OneShot:
          end_ = runOneShot(store_, options);
          break;
        case Run::Host:
          end_ = runHost(kDomain, options);
          break;
      }
      finished_ = true;
    });
  }

  void write(std::string_view bytes) {
    ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void send(const Json& request) { write(tintdock::testing::frameJson(request)); }
  void closeInput() {
    if (in_[1] >= 0) close(in_[1]);
    in_[1] = -1;
  }
  void closeOutputReader() {
    close(out_[0]);
    out_[0] = -1;
  }

  // The next reply frame, or nothing when none arrives within `timeout`.
  std::optional<Json> readFrame(std::chrono::milliseconds timeout = 5000ms) {
    std::string bytes;
    if (!readExactly(4, timeout, bytes)) return std::nullopt;
    uint32_t n;
    std::memcpy(&n, bytes.data(), 4);
    bytes.clear();
    if (!readExactly(n, timeout, bytes)) return std::nullopt;
    return Json::parse(bytes);
  }

  // Waits for the run to end (a hang fails the test after `limit`) and returns how it ended.
  HostEnd wait(std::chrono::milliseconds limit = 10000ms) {
    const auto deadline = Clock::now() + limit;
    while (!finished_ && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(finished_) << "the run did not end";
    if (!finished_) closeInput();
    runner_.join();
    elapsed = Clock::now() - started_;
    return end_;
  }
  bool finished() const { return finished_; }

  // Frames written after those already read; only once the run has ended.
  std::vector<Json> remainingFrames() {
    close(out_[1]);
    out_[1] = -1;
    std::string rest;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_[0], buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
    return tintdock::testing::parseFrames(rest);
  }
  // Bytes still unread in the input pipe.
  std::string unreadInput() {
    closeInput();
    std::string rest;
    char buf[4096];
    ssize_t n;
    while ((n = read(in_[0], buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
    return rest;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool logged(const std::string& line) {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  const PreferenceFiles& store() const { return store_; }

  HostOptions options;
  std::atomic<bool> running{true};
  std::atomic<int> calls{0};
  std::function<bool(int call)> detect;  // set before start(); overrides `running`
  Clock::duration elapsed{};

 private:
  bool readExactly(size_t n, std::chrono::milliseconds timeout, std::string& out) {
    const auto deadline = Clock::now() + timeout;
    char buf[65536];
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t got = read(out_[0], buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) return false;
      out.append(buf, static_cast<size_t>(got));
    }
    return true;
  }

  TempHome home_;
  PreferenceFiles store_;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::thread runner_;
  std::atomic<bool> finished_{false};
  HostEnd end_ = HostEnd::EndOfInput;
  Clock::time_point started_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const Json kPong = {{"type", "pong"}, {"message", "Hello from TintDockHelper!"}};

TEST(CheckTimer, DecidesEachTick) {
  const Clock::time_point due = Clock::time_point{} + 10s;  // when the tick under test fell due
  struct Case {
    const char* what;
    int64_t tick;
    int64_t maxRuntime;
    std::optional<bool> running;  // nothing: not yet detected on this tick
    Clock::duration doneAfter;    // when the detection had ended, after `due`
    TickAction action;
    Clock::duration nextAfter;  // for Wait: the next due time, after `due`
  };
  const Case cases[] = {
      {"a tick first detects", 1, 300, std::nullopt, 0s, TickAction::Detect, {}},
      {"the tick before the limit detects", 299, 300, std::nullopt, 0s, TickAction::Detect, {}},
      {"app still runs: next tick one interval on", 7, 300, true, 5ms, TickAction::Wait, 1s},
      {"app quit: colours sent, stop", 7, 300, false, 5ms, TickAction::SendColorsAndStop, {}},
      {"limit reached: stop, no detection", 300, 300, {}, 0s, TickAction::StopAtLimit, {}},
      {"a limit of 1 stops on the first tick", 1, 1, {}, 0s, TickAction::StopAtLimit, {}},
      {"no limit left stops at once", 1, 0, std::nullopt, 0s, TickAction::StopAtLimit, {}},
      {"detection ends just before the next tick", 7, 300, true, 999ms, TickAction::Wait, 1s},
      {"detection ends on the next tick", 7, 300, true, 1s, TickAction::Wait, 1s},
      {"late: missed ticks merge into one due at once", 7, 300, true, 3500ms, TickAction::Wait, 3s},
      {"late by exactly two intervals", 7, 300, true, 2s, TickAction::Wait, 2s},
  };
  for (const Case& c : cases) {
    TickDecision got = decideTick({c.tick, c.maxRuntime, c.running, due, due + c.doneAfter, 1s});
    EXPECT_EQ(got.action, c.action) << c.what;
    if (c.action == TickAction::Wait) {
      EXPECT_EQ(got.nextDue, due + c.nextAfter) << c.what;
    }
  }
}

TEST(HostLoop, AnswersRequestsInOrderAndKeepsRunning) {
  Harness h;
  h.storeTemplates();
  h.start();
  h.send({{"type", "ping"}});
  h.send({{"type", "getStatus"}});
  h.send({{"type", "getColors"}});
  h.send(Json::object());  // no type: no reply, and the loop goes on
  h.send({{"type", "ping"}});
  EXPECT_EQ(h.readFrame(), kPong);
  EXPECT_EQ(h.readFrame(),
            (Json{{"type", "status"}, {"isRunning", true}, {"pid", static_cast<int>(getpid())}}));
  EXPECT_EQ(h.readFrame(), colorsMessage(h.store()));
  EXPECT_EQ(h.readFrame(), kPong);
  EXPECT_FALSE(h.finished());
  EXPECT_EQ(h.calls, 5) << "a fresh detection before every request";
  h.closeInput();
  EXPECT_EQ(h.wait(), HostEnd::EndOfInput);
  EXPECT_TRUE(h.remainingFrames().empty());
}

TEST(HostLoop, EndOfInputOrABadFrameEndsTheLoopAtOnce) {
  struct Case {
    const char* name;
    std::string input;
    bool thenPing;  // a complete bad frame: a request behind it is never answered
  };
  auto length = [](uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
  const Case cases[] = {
      {"end of input", "", false},
      {"short length", std::string("\x02\x00", 2), false},
      {"body cut short", length(20) + "{\"type\":", false},
      {"oversized", length(1'048'577) + "{}", true},
      {"empty body", length(0), true},
      {"array body", tintdock::testing::frame("[1,2]"), true},
      {"bare string body", tintdock::testing::frame("\"ping\""), true},
      {"not JSON", tintdock::testing::frame("{type:ping}"), true},
      {"NUL inside the body", tintdock::testing::frame(std::string("{\"type\":\"ping\"}\0", 16)),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.options.exitPause = 5s;  // would show if the loop paused before exiting
    int exits = 0;
    h.options.env.exitProcess = [&] { ++exits; };
    h.start();
    h.write(c.input);
    if (c.thenPing) h.send({{"type", "ping"}});
    h.closeInput();
    EXPECT_EQ(h.wait(), HostEnd::EndOfInput);
    EXPECT_LT(h.elapsed, 4s);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(h.remainingFrames().empty());
  }
}

TEST(HostLoop, TheLargestAllowedFrameIsAnswered) {
  Harness h;
  h.start();
  const std::string head = R"({"type":"ping","pad":")";
  std::string body = head + std::string(1'048'576 - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), 1'048'576u);
  std::thread writer([&] { h.write(tintdock::testing::frame(body)); });
  EXPECT_EQ(h.readFrame(), kPong);
  writer.join();
  h.closeInput();
  EXPECT_EQ(h.wait(), HostEnd::EndOfInput);
}

TEST(HostLoop, AppFoundClosedBeforeARequestMakesItTheLastOne) {
  Harness h;
  h.storeTemplates();
  h.start();
  h.send({{"type", "ping"}});
  EXPECT_EQ(h.readFrame(), kPong);
  h.running = false;
  h.send({{"type", "getStatus"}});
  h.send({{"type", "ping"}});  // never answered
  auto status = h.readFrame();
  ASSERT_TRUE(status);
  Json expected = colorsMessage(h.store());
  expected["type"] = "status";
  expected["isRunning"] = false;
  expected["pid"] = static_cast<int>(getpid());
  EXPECT_EQ(*status, expected);
  EXPECT_EQ(h.wait(), HostEnd::AppClosed);
  EXPECT_TRUE(h.remainingFrames().empty());
}

TEST(HostLoop, StopsItselfAtTheTickLimit) {
  Harness h;
  h.options.checkInterval = 20ms;
  h.options.maxRuntime = 25;
  h.start();
  EXPECT_EQ(h.wait(), HostEnd::Stopped);
  // The 25th tick stops without detecting; the input was never closed.
  EXPECT_EQ(h.calls, 24);
  EXPECT_GE(h.elapsed, 25 * 20ms);
  EXPECT_TRUE(h.logged("Max runtime reached (25s), forcing exit"));
  EXPECT_TRUE(h.remainingFrames().empty());
}

TEST(HostLoop, AppQuitWhileWaitingSendsColorsUnprompted) {
  Harness h;
  h.storeTemplates();
  h.options.checkInterval = 20ms;
  h.detect = [](int call) { return call < 3; };
  h.start();
  auto colors = h.readFrame();
  ASSERT_TRUE(colors);
  EXPECT_EQ(*colors, colorsMessage(h.store()));
  EXPECT_EQ(h.wait(), HostEnd::Stopped);
  EXPECT_EQ(h.calls, 3);
  EXPECT_TRUE(h.logged("Sent 1 templates to Chrome"));
  EXPECT_TRUE(h.remainingFrames().empty());
}

TEST(HostLoop, TicksNeverOverlapAndLateTicksMerge) {
  Harness h;
  h.options.checkInterval = 20ms;
  h.options.maxRuntime = 10;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<Clock::rep> firstCall{0};
  const auto before = Clock::now();
  h.detect = [&](int call) {
    if (++inside > 1) ++overlaps;
    if (call == 1) {
      firstCall = (Clock::now() - before).count();
      std::this_thread::sleep_for(100ms);  // five ticks fall due meanwhile
    }
    --inside;
    return true;
  };
  h.start();
  EXPECT_EQ(h.wait(), HostEnd::Stopped);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(h.calls, 9) << "handler runs, not due ticks, are counted";
  EXPECT_GE(Clock::duration(firstCall.load()), 20ms) << "first tick one interval after start";
  // Merged: ticks 2 to 10 run at 120 ms + (k - 2) * 20 ms. Replaying the five missed ticks
  // back to back would have ended at about 200 ms.
  EXPECT_GE(h.elapsed, 270ms);
}

TEST(HostLoop, OneShotAnswersOneRequestAndLeavesTheRestUnread) {
  Harness h;
  h.options.exitPause = 200ms;
  h.start(Harness::Run::OneShot);
  const std::string second = tintdock::testing::frameJson({{"type", "getColors"}});
  h.send({{"type", "ping"}});
  h.write(second);
  EXPECT_EQ(h.readFrame(), kPong);
  EXPECT_EQ(h.wait(), HostEnd::OneShotDone);
  EXPECT_GE(h.elapsed, 200ms);
  EXPECT_TRUE(h.remainingFrames().empty());
  EXPECT_EQ(h.unreadInput(), second);
  EXPECT_EQ(h.calls, 0) << "one-shot runs detect nothing";
}

TEST(HostLoop, TheEnvironmentsClockStampsASetColorsThatBringsNoTime) {
  for (Harness::Run run : {Harness::Run::Loop, Harness::Run::OneShot}) {
    SCOPED_TRACE(run == Harness::Run::Loop ? "loop" : "one-shot");
    Harness h;
    h.options.env.now = [] { return 1765000000000.25; };
    h.start(run);
    h.send({{"type", "setColors"},
            {"templates", Json::parse(R"([{"id":"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",)"
                                      R"("name":"Web","colors":[]}])")}});
    std::optional<Json> reply = h.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["success"], true) << reply->dump();
    h.closeInput();
    h.wait();
    prefs::PreferencesDomain stored =
        prefs::openDomain(h.options.env.home, kDomain, *h.options.env.preferences);
    EXPECT_EQ(prefs::doubleForKey(stored, "colorLastModified"), 1765000000000.25);
  }
}

// The host's defaults as a stand-in for the system's store keeps them: in memory, by key.
std::map<std::string, plist::ValuePtr, std::less<>>& defaultsKept() {
  static std::map<std::string, plist::ValuePtr, std::less<>> kept;
  return kept;
}

const prefs::PreferencesBackend kDefaultsInMemory{
    [](const prefs::PreferencesDomain& domain, std::string_view key) -> plist::ValuePtr {
      auto it = defaultsKept().find(domain.name + " " + std::string(key));
      return it == defaultsKept().end() ? nullptr : it->second;
    },
    [](const prefs::PreferencesDomain&, std::span<const std::string_view> keys) {
      return std::vector<plist::ValuePtr>(keys.size());
    },
    [](const prefs::PreferencesDomain& domain, const std::vector<prefs::Change>& changes) {
      for (const prefs::Change& c : changes) defaultsKept()[domain.name + " " + c.key] = c.value;
      return true;
    }};

TEST(HostLoop, TheEnvironmentPlacesTheFilesAndKeepsTheDefaults) {
  defaultsKept().clear();
  Harness h;
  const std::string testHome = h.options.env.home;
  h.options.env.home = testHome + "/other";
  h.options.env.preferences = &kDefaultsInMemory;
  plist::Dictionary dict;
  plist::setValue(dict, "activeTemplateId", plist::makeString("UNDER THE OTHER HOME"));
  plist::setValue(dict, "colorLastModified", plist::makeReal(1700000000000));
  tintdock::testing::writePlist(
      h.options.env.home + "/Library/Preferences/" + std::string(kDomain) + ".plist",
      std::move(dict));
  h.running = false;
  h.start(Harness::Run::Host);
  h.send({{"type", "getColors"}});
  std::optional<Json> reply = h.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["activeTemplateId"], "UNDER THE OTHER HOME");
  h.closeInput();
  h.wait();
  // The migration marker went to the store, into no file of either home.
  const std::string helperDomain = std::string(kDomain) + ".helper";
  EXPECT_TRUE(defaultsKept().count(helperDomain + " " + kMigrationMarkerKey));
  for (const std::string& home : {testHome, h.options.env.home}) {
    EXPECT_FALSE(std::filesystem::exists(home + "/Library/Preferences/" + helperDomain + ".plist"))
        << home;
  }
}

TEST(HostLoop, OneShotReportsNotRunningAndPausesEvenWithoutARequest) {
  Harness h;
  h.options.exitPause = 200ms;
  h.start(Harness::Run::OneShot);
  h.send({{"type", "getStatus"}});
  auto status = h.readFrame();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["isRunning"], false);
  EXPECT_EQ(h.wait(), HostEnd::OneShotDone);

  Harness empty;
  empty.options.exitPause = 200ms;
  empty.start(Harness::Run::OneShot);
  empty.closeInput();
  EXPECT_EQ(empty.wait(), HostEnd::OneShotDone);
  EXPECT_GE(empty.elapsed, 200ms);
  EXPECT_TRUE(empty.remainingFrames().empty());
}

TEST(HostLoop, AReplyToABrowserThatHasGoneEndsTheRun) {
  for (auto run : {Harness::Run::Loop, Harness::Run::OneShot}) {
    SCOPED_TRACE(run == Harness::Run::Loop ? "loop" : "one-shot");
    Harness h;
    h.options.exitPause = 5s;
    h.closeOutputReader();
    h.start(run);
    h.send({{"type", "ping"}});
    EXPECT_EQ(h.wait(), HostEnd::BrowserGone);
    EXPECT_LT(h.elapsed, 4s) << "no exit pause for a browser that has gone";
  }
}

TEST(HostLoop, StartUpChoosesTheRunByDetection) {
  {
    Harness closed;
    closed.running = false;
    closed.start(Harness::Run::Host);
    closed.send({{"type", "getStatus"}});
    auto reply = closed.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["isRunning"], false);
    EXPECT_EQ(closed.wait(), HostEnd::OneShotDone);
    EXPECT_EQ(closed.calls, 1);
    EXPECT_TRUE(closed.logged("Main app running: false"));
  }
  {
    Harness open;
    open.start(Harness::Run::Host);
    open.send({{"type", "getStatus"}});
    auto reply = open.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["isRunning"], true);
    open.closeInput();
    EXPECT_EQ(open.wait(), HostEnd::EndOfInput);
    EXPECT_EQ(open.calls, 2);
    EXPECT_TRUE(open.logged("Main app running: true"));
  }
}

}  // namespace
}  // namespace tintdock::browser
