// The built TintdockHost run as the browser runs it. These tests need to know whether a process
// named as the main application runs, so they hold the "main_app" lock.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "build_config.h"
#include "legacy-host/test_support.h"
#include "testing/testing.h"

namespace tintdock::legacy {
namespace {

using namespace std::chrono_literals;
using test::Json;

const Json kPing = {{"type", "ping"}};

std::string lengthOnly(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

testing::RunResult runHostProgram(const std::string& input) {
  testing::RunOptions options;
  options.input = input;
  return testing::runProgram(testing::hostPath(), options);
}

// Runs the host through a shell that prints its own pid to stderr and then becomes the host,
// so that the test knows the host's pid.
std::pair<testing::RunResult, long> runHostKnowingItsPid(const std::string& input) {
  testing::RunOptions options;
  options.args = {"-c", "echo $$ >&2; exec \"$0\"", testing::hostPath()};
  options.input = input;
  testing::RunResult r = testing::runProgram("/bin/sh", options);
  long pid = std::stol(r.err.substr(0, r.err.find('\n')));
  return {r, pid};
}

TEST(LegacyHostProgram, EmptyInputLogsTheBannerToStandardErrorAndExitsZero) {
  testing::TempHome home;
  testing::RunResult r = runHostProgram("");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      std::regex_match(r.err, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000\] )"
                                         R"(Starting Standalone Native Host \[VERSION 5\]\n)")))
      << r.err;
}

TEST(LegacyHostProgram, AnswersOverItsStandardStreams) {
  testing::TempHome home;
  testing::RunResult r =
      runHostProgram(testing::frameJson(kPing) + testing::frameJson({{"type", "nope"}}) +
                     testing::frame("not json") + testing::frameJson(kPing));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(testing::parseFrames(r.out),
            (std::vector<Json>{{{"type", "pong"}, {"message", "Hello from Standalone Host!"}},
                               {{"type", "error"}, {"message", "Unknown command"}}}));
}

TEST(LegacyHostProgram, AFrameAnnouncingFourGigabytesEndsTheHostWithoutTakingTheMemory) {
  testing::TempHome home;
  // The announced body never arrives: a megabyte of it, then the end of input.
  testing::RunResult r = runHostProgram(lengthOnly(0xFFFFFFFFu) + std::string(1 << 20, ' '));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  // The largest resident set of any child this test binary has waited for so far.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 50 * 1024) << "kilobytes";
}

TEST(LegacyHostProgram, SurvivesABrowserThatClosedItsOutput) {
  testing::TempHome home;
  testing::Child host(testing::hostPath());
  host.closeOut();  // nobody will read the replies
  // Keep stdin open: the host must stop on the failed write, not on the end of its input.
  ASSERT_TRUE(host.write(testing::frameJson(kPing)));
  testing::Child::Status status = host.wait(3s);
  ASSERT_FALSE(status.timedOut) << "the host kept running after its output was closed";
  ASSERT_TRUE(status.exited) << "ended by signal " << status.signal;
  EXPECT_EQ(status.code, 0);
}

TEST(LegacyHostProgram, StatusReportsTheHostsOwnPidAndNoMainApplication) {
  TINTDOCK_SKIP_IF_MAIN_APP_RUNS(build::kMainAppProcessName);
  testing::TempHome home;
  auto [r, pid] = runHostKnowingItsPid(testing::frameJson({{"type", "getStatus"}}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(testing::parseFrames(r.out),
            std::vector<Json>{(Json{{"type", "status"}, {"isRunning", false}, {"pid", pid}})});
  EXPECT_NE(
      r.err.find(std::string("] pgrep found no '") + build::kMainAppProcessName + "' process\n"),
      std::string::npos)
      << r.err;
}

TEST(LegacyHostProgram, StatusSeesARunningMainApplication) {
  TINTDOCK_SKIP_IF_MAIN_APP_RUNS(build::kMainAppProcessName);
  testing::TempHome home;
  testing::StandInMainApp app(build::kMainAppProcessName);
  auto [r, pid] = runHostKnowingItsPid(testing::frameJson({{"type", "getStatus"}}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(testing::parseFrames(r.out),
            std::vector<Json>{(Json{{"type", "status"}, {"isRunning", true}, {"pid", pid}})});
  EXPECT_NE(r.err.find("] Found Main App PID(s): " + std::to_string(app.pid()) + " \n"),
            std::string::npos)
      << r.err;
}

TEST(LegacyHostProgram, SavesAndReadsTemplatesInTheHomeItIsGiven) {
  testing::TempHome home;
  Json request = {{"type", "setColors"},
                  {"templates",
                   {{{"id", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
                     {"name", "T"},
                     {"colors",
                      {{{"id", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
                        {"name", "c"},
                        {"hex", "#ABC"},
                        {"isLocked", true}}}}}}},
                  {"activeTemplateId", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"}};
  testing::RunResult r =
      runHostProgram(testing::frameJson(request) + testing::frameJson({{"type", "getColors"}}));
  EXPECT_EQ(r.exitStatus, 0);
  std::vector<Json> replies = testing::parseFrames(r.out);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], (Json{{"type", "setColorsResult"}, {"success", true}}));
  EXPECT_EQ(
      replies[1]["templates"],
      (Json{
          {{"id", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"},
           {"name", "T"},
           {"colors",
            {{{"id", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}, {"name", "c"}, {"hex", "#ABC"}}}}}}));
  Json stored =
      test::readPlist(home.path() + "/Library/Preferences/" + build::kAppDomain + ".plist");
  EXPECT_EQ(stored["activeTemplateId"], "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
}

}  // namespace
}  // namespace tintdock::legacy
