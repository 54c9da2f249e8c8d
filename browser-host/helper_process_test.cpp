// The built TintDockHelper as the browser runs it: a child process with a temporary HOME,
// frames on its stdin and stdout, and a stand-in main application found by the real pgrep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "plist/plist.h"
#include "testing/testing.h"

namespace tintdock::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using tintdock::testing::frameJson;
using tintdock::testing::parseFrames;
using tintdock::testing::RunOptions;
using tintdock::testing::RunResult;
using tintdock::testing::StandInMainApp;
using tintdock::testing::TempHome;

constexpr const char* kStored =
    R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Brand","colors":[)"
    R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"Red","hex":"#FF0000","isLocked":true}]}])";

const json kStoredWire =
    json::parse(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Brand","colors":[)"
                R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"Red","hex":"#FF0000",)"
                R"("isAutoNamed":false,"isLocked":true}]}])");

constexpr double kMacTime = 1700000000000.0;

// ThreadSanitizer's runtime sleeps before the process exits (atexit_sleep_ms, 1 s by default).
#if defined(__SANITIZE_THREAD__)
constexpr auto kSanitizerExitDelay = 1000ms;
#else
constexpr auto kSanitizerExitDelay = 0ms;
#endif

const json kPong = {{"type", "pong"}, {"message", "Hello from TintDockHelper!"}};

json macColors() {
  return {{"type", "colors"},
          {"templates", kStoredWire},
          {"activeTemplateId", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
          {"lastModified", kMacTime}};
}

// The main application's preference file in the temporary home.
void storeMacTemplates(const TempHome& home) {
  plist::Dictionary dict;
  plist::setValue(dict, "colorTemplates", plist::makeData(kStored));
  plist::setValue(dict, "activeTemplateId",
                  plist::makeString("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  plist::setValue(dict, "colorLastModified", plist::makeReal(kMacTime));
  tintdock::testing::writePlist(home.preferencesFile(std::string(build::kAppDomain) + ".plist"),
                                std::move(dict));
}

RunResult runHelper(const std::string& input) {
  RunOptions options;
  options.input = input;
  return tintdock::testing::runProgram(tintdock::testing::helperPath(), options);
}

void expectCleanExit(const RunResult& r) {
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "") << "the host writes nothing to stderr";
}

// The helper running with pipes the test holds, for conversations that depend on timing.
class LiveHelper {
 public:
  explicit LiveHelper(bool readReplies = true)
      : started(Clock::now()),
        child_(tintdock::testing::helperPath(), {{},
                                                 tintdock::testing::Stream::Pipe,
                                                 tintdock::testing::Stream::Pipe,
                                                 tintdock::testing::Stream::Pipe}) {
    if (!readReplies) child_.closeOut();
  }

  void send(const json& request) { ASSERT_TRUE(child_.write(frameJson(request))); }
  void closeInput() { child_.closeIn(); }

  std::optional<json> readFrame(std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = Clock::now() + timeout;
    auto head = child_.readExactly(4, timeout);
    if (!head) return std::nullopt;
    uint32_t n;
    std::memcpy(&n, head->data(), 4);
    auto body = child_.readExactly(
        n, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!body) return std::nullopt;
    return json::parse(*body);
  }

  // Waits for the exit (killing a hung helper after `limit`); true when it exited with status 0.
  ::testing::AssertionResult exitsCleanly(std::chrono::milliseconds limit = 5000ms) {
    tintdock::testing::Child::Status status = child_.wait(limit);
    ended = Clock::now();
    if (status.timedOut) {
      return ::testing::AssertionFailure() << "still running after " << limit.count() << " ms";
    }
    if (!status.exited) {
      return ::testing::AssertionFailure() << "killed by signal " << status.signal;
    }
    if (status.code != 0) return ::testing::AssertionFailure() << "exit status " << status.code;
    return ::testing::AssertionSuccess();
  }

  // Frames written after those read so far (after the exit).
  std::vector<json> remainingFrames() { return parseFrames(child_.readAll()); }
  std::string stderrText() { return child_.readAllErr(); }

  Clock::time_point started;
  Clock::time_point ended;

 private:
  tintdock::testing::Child child_;
};

// --- One-shot runs: no process named like the main application exists. ---

TEST(HelperProcess, OneShotAnswersOnePingAndExitsAfterThePause) {
  TINTDOCK_SKIP_IF_MAIN_APP_RUNS(build::kMainAppProcessName);
  TempHome home;
  RunResult r = runHelper(frameJson({{"type", "ping"}}) + frameJson({{"type", "ping"}}));
  expectCleanExit(r);
  EXPECT_EQ(parseFrames(r.out), std::vector<json>{kPong});
  // One compact frame: 4 length bytes, then the body with no newline after it.
  ASSERT_GT(r.out.size(), 4u);
  EXPECT_EQ(r.out.back(), '}');
  EXPECT_EQ(r.out.find('\n'), std::string::npos);
  EXPECT_GE(r.elapsed, 450ms);
  EXPECT_LT(r.elapsed, 5s);
}

TEST(HelperProcess, OneShotWithoutARequest) {
  TINTDOCK_SKIP_IF_MAIN_APP_RUNS(build::kMainAppProcessName);
  struct Case {
    const char* name;
    std::string input;
  };
  uint32_t big = 1'048'577;
  const Case cases[] = {
      {"empty input", ""},
      {"oversized frame", std::string(reinterpret_cast<const char*>(&big), 4) + "{}"},
      {"malformed JSON", tintdock::testing::frame("{\"type\":")},
      {"no type", tintdock::testing::frame("{}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    RunResult r = runHelper(c.input);
    expectCleanExit(r);
    EXPECT_EQ(r.out, "");
    EXPECT_GE(r.elapsed, 450ms);
  }
}

TEST(HelperProcess, OneShotStatusCarriesTheStoredTemplates) {
  TINTDOCK_SKIP_IF_MAIN_APP_RUNS(build::kMainAppProcessName);
  TempHome home;
  storeMacTemplates(home);
  RunResult r = runHelper(frameJson({{"type", "getStatus"}}));
  expectCleanExit(r);
  auto frames = parseFrames(r.out);
  ASSERT_EQ(frames.size(), 1u);
  json expected = macColors();
  expected["type"] = "status";
  expected["isRunning"] = false;
  ASSERT_TRUE(frames[0]["pid"].is_number_integer());
  EXPECT_GT(frames[0]["pid"].get<int>(), 0);
  EXPECT_NE(frames[0]["pid"].get<int>(), static_cast<int>(getpid()));
  frames[0].erase("pid");
  EXPECT_EQ(frames[0], expected);
}

TEST(HelperProcess, ReplyToABrowserThatHasGoneEndsWithStatusZero) {
  TempHome home;
  LiveHelper helper(/*readReplies=*/false);
  helper.send({{"type", "ping"}});
  EXPECT_TRUE(helper.exitsCleanly());
  EXPECT_EQ(helper.stderrText(), "");
}

// --- Loop runs: a stand-in main application named like the real one. ---

TEST(HelperProcess, LoopAnswersEveryRequestAndEndOfInputExitsAtOnce) {
  TempHome home;
  storeMacTemplates(home);
  StandInMainApp app(build::kMainAppProcessName);
  LiveHelper helper;
  for (const char* type : {"ping", "getStatus", "getColors", "PING"}) helper.send({{"type", type}});
  std::vector<json> frames;
  for (int i = 0; i < 4; ++i) {
    auto reply = helper.readFrame();
    ASSERT_TRUE(reply) << "reply " << i;
    frames.push_back(*reply);
  }
  EXPECT_EQ(frames[0], kPong);
  EXPECT_EQ(frames[1]["type"], "status");
  EXPECT_EQ(frames[1]["isRunning"], true);
  EXPECT_EQ(frames[1].size(), 3u) << frames[1].dump();
  EXPECT_EQ(frames[2], macColors());
  EXPECT_EQ(frames[3], (json{{"type", "error"}, {"message", "Unknown command: PING"}}));

  helper.closeInput();
  const auto closed = Clock::now();
  EXPECT_TRUE(helper.exitsCleanly());
  // No exit pause after the end of input in a loop run (one-shot runs pause 0.5 s).
  EXPECT_LT(helper.ended - closed, 400ms + kSanitizerExitDelay);
  EXPECT_TRUE(helper.remainingFrames().empty());
  EXPECT_EQ(helper.stderrText(), "");
}

TEST(HelperProcess, AppQuitBetweenTwoRequests) {
  TINTDOCK_SKIP_IF_MAIN_APP_RUNS(build::kMainAppProcessName);
  TempHome home;
  storeMacTemplates(home);
  StandInMainApp app(build::kMainAppProcessName);
  LiveHelper helper;
  helper.send({{"type", "ping"}});
  EXPECT_EQ(helper.readFrame(), kPong);
  // Ticks fall at about 1 s, 2 s, ... after start: quit just after the first so that the
  // request, not a tick, finds the application gone.
  std::this_thread::sleep_until(helper.started + 1300ms);
  app.stop();
  helper.send({{"type", "getStatus"}});
  helper.send({{"type", "ping"}});  // after the last answered request: never read
  auto status = helper.readFrame();
  ASSERT_TRUE(status);
  json expected = macColors();
  expected["type"] = "status";
  expected["isRunning"] = false;
  status->erase("pid");
  EXPECT_EQ(*status, expected);
  EXPECT_TRUE(helper.exitsCleanly());
  // A tick falling into the exit pause may still hand over the templates; nothing else.
  for (const auto& extra : helper.remainingFrames()) EXPECT_EQ(extra, macColors());
  EXPECT_EQ(helper.stderrText(), "");
}

TEST(HelperProcess, AppQuitWhileWaitingSendsColorsWithinASecond) {
  TINTDOCK_SKIP_IF_MAIN_APP_RUNS(build::kMainAppProcessName);
  TempHome home;
  storeMacTemplates(home);
  StandInMainApp app(build::kMainAppProcessName);
  LiveHelper helper;
  helper.send({{"type", "ping"}});
  EXPECT_EQ(helper.readFrame(), kPong);
  app.stop();
  const auto quit = Clock::now();
  auto colors = helper.readFrame(4000ms);
  const auto arrived = Clock::now();
  ASSERT_TRUE(colors) << "no unprompted colors message";
  EXPECT_EQ(*colors, macColors());
  EXPECT_LT(arrived - quit, 2500ms);
  EXPECT_TRUE(helper.exitsCleanly());
  EXPECT_TRUE(helper.remainingFrames().empty());
  EXPECT_EQ(helper.stderrText(), "");
}

TEST(HelperProcess, SetColorsThenGetColorsReturnsWhatWasStored) {
  TempHome home;
  StandInMainApp app(build::kMainAppProcessName);
  const json templates = json::parse(
      R"([{"id":"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11","name":"  Web  ","colors":[)"
      R"({"id":"b1eebc99-9c0b-4ef8-bb6d-6bb9bd380a12","name":"Ink","hex":"#123abc",)"
      R"("isAutoNamed":true},{"id":"c2eebc99-9c0b-4ef8-bb6d-6bb9bd380a13","name":"Bad","hex":"xyz"}]}])");
  RunResult r = runHelper(frameJson({{"type", "setColors"},
                                     {"templates", templates},
                                     {"activeTemplateId", "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"},
                                     {"lastModified", 1800000000000.5}}) +
                          frameJson({{"type", "getColors"}}));
  expectCleanExit(r);
  auto frames = parseFrames(r.out);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (json{{"type", "setColorsResult"}, {"success", true}}));
  const json stored =
      json::parse(R"([{"id":"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11","name":"Web","colors":[)"
                  R"({"id":"B1EEBC99-9C0B-4EF8-BB6D-6BB9BD380A12","name":"Ink","hex":"#123abc",)"
                  R"("isAutoNamed":true,"isLocked":false}]}])");
  EXPECT_EQ(frames[1], (json{{"type", "colors"},
                             {"templates", stored},
                             {"activeTemplateId", "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"},
                             {"lastModified", 1800000000000.5}}));
}

// An upgrade from the application's earlier identifier: its file holds palettes but no time.
// The helper migrates it on its first start, then a freshly installed extension, with nothing
// saved and no time of its own, asks to sync. The palettes stay and go to the browser.
TEST(HelperProcess, FirstSyncAfterMigrationKeepsThePalettes) {
  TempHome home;
  plist::Dictionary old;
  plist::setValue(old, "colorTemplates", plist::makeData(kStored));
  plist::setValue(old, "activeTemplateId",
                  plist::makeString("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  tintdock::testing::writePlist(home.preferencesFile("tintdock.Tintdock.plist"), std::move(old));
  StandInMainApp app(build::kMainAppProcessName);
  RunResult r = runHelper(
      frameJson({{"type", "syncRequest"}, {"templates", json::array()}, {"lastModified", 0}}) +
      frameJson({{"type", "getColors"}}));
  expectCleanExit(r);
  auto frames = parseFrames(r.out);
  ASSERT_EQ(frames.size(), 2u);
  json macWins = macColors();
  macWins["type"] = "syncResponse";
  macWins["winner"] = "mac";
  macWins["lastModified"] = 0.0;
  EXPECT_EQ(frames[0], macWins);
  json colors = macColors();
  colors["lastModified"] = 0.0;
  EXPECT_EQ(frames[1], colors);
  plist::ParseResult file = plist::parse(
      tintdock::testing::readFile(home.preferencesFile(std::string(build::kAppDomain) + ".plist")));
  ASSERT_TRUE(file.root) << file.error;
  const plist::Value* kept = file.root->find("colorTemplates");
  ASSERT_TRUE(kept && kept->data());
  EXPECT_EQ(kept->data()->bytes, kStored) << "the migrated palettes are still in the file";
}

TEST(HelperProcess, UnusableTemplateListLeavesTheStoreAlone) {
  TempHome home;
  storeMacTemplates(home);
  StandInMainApp app(build::kMainAppProcessName);
  RunResult r = runHelper(
      frameJson({{"type", "setColors"}, {"templates", {1, 2}}, {"lastModified", 1.9e12}}) +
      frameJson({{"type", "syncRequest"}, {"templates", "none"}, {"lastModified", 1.9e12}}) +
      frameJson({{"type", "getColors"}}));
  expectCleanExit(r);
  auto frames = parseFrames(r.out);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (json{{"type", "setColorsResult"}, {"success", true}}));
  EXPECT_EQ(frames[1],
            (json{{"type", "syncResponse"}, {"winner", "chrome"}, {"lastModified", 1.9e12}}));
  EXPECT_EQ(frames[2], macColors());
}

}  // namespace
}  // namespace tintdock::browser
