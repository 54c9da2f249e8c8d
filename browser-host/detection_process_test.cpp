// Detection with the real /usr/bin/pgrep against stand-in processes.
#include <gtest/gtest.h>

#include "browser-host/detection.h"
#include "build_config.h"
#include "testing/testing.h"

namespace tintdock::browser {
namespace {

using tintdock::testing::StandInMainApp;

bool detect(const std::string& name) { return isMainAppRunning(build::kPgrepPath, name); }

TEST(DetectionProcess, MatchesTheWholeNameExactly) {
  // A name of its own, so that nothing else on the machine can match by accident.
  EXPECT_FALSE(detect("TintdockProbe"));
  StandInMainApp app("TintdockProbe");
  EXPECT_TRUE(detect("TintdockProbe"));
  EXPECT_FALSE(detect("tintdockprobe")) << "case matters";
  EXPECT_FALSE(detect("TintdockProb")) << "a prefix is not the name";
  EXPECT_FALSE(detect("Probe")) << "a part is not the name";
  EXPECT_FALSE(detect("TintdockProbeX"));
  app.stop();
  EXPECT_FALSE(detect("TintdockProbe"));
}

TEST(DetectionProcess, SeveralMatchingProcesses) {
  StandInMainApp first("TintdockTwin");
  StandInMainApp second("TintdockTwin");
  EXPECT_TRUE(detect("TintdockTwin"));
}

TEST(DetectionProcess, TheMainApplicationsName) {
  TINTDOCK_SKIP_IF_MAIN_APP_RUNS(build::kMainAppProcessName);
  EXPECT_FALSE(detect(build::kMainAppProcessName));
  StandInMainApp app(build::kMainAppProcessName);
  EXPECT_TRUE(detect(build::kMainAppProcessName));
}

}  // namespace
}  // namespace tintdock::browser
