// What TintdockHost saves is what TintDockHelper reads, and the other way round: both built
// programs run against one temporary home. TintDockHelper answers one request and exits when
// no main application runs, so these tests hold the "main_app" lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "legacy-host/test_support.h"
#include "testing/testing.h"

namespace tintdock::legacy {
namespace {

using test::Json;

constexpr const char* kT1 = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
constexpr const char* kC1 = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
constexpr const char* kC2 = "6BA7B811-9DAD-11D1-80B4-00C04FD430C8";

std::vector<Json> exchange(const std::string& program, const std::vector<Json>& requests) {
  testing::RunOptions options;
  for (const auto& r : requests) options.input += testing::frameJson(r);
  testing::RunResult result = testing::runProgram(program, options);
  EXPECT_EQ(result.exitStatus, 0) << program << "\n" << result.err;
  return testing::parseFrames(result.out);
}

std::string prefsPath(const testing::TempHome& home) {
  return home.preferencesFile(std::string(build::kAppDomain) + ".plist");
}

TEST(LegacyHostWithBrowserHost, WhatTheLegacyHostSavesBothHostsReadBack) {
  testing::TempHome home;
  test::writePlist(prefsPath(home), {{"colorLastModified", 1700000000000.0}});
  Json templates = {{{"id", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
                     {"name", "Brand"},
                     {"colors",
                      {{{"id", kC1}, {"name", "Red"}, {"hex", "#FF0000"}, {"isLocked", true}},
                       {{"id", kC2}, {"name", "Blue"}, {"hex", "00F"}, {"isAutoNamed", true}}}}}};
  std::vector<Json> saved =
      exchange(testing::hostPath(),
               {{{"type", "setColors"}, {"templates", templates}, {"activeTemplateId", kT1}},
                {{"type", "getColors"}}});
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], (Json{{"type", "setColorsResult"}, {"success", true}}));
  EXPECT_EQ(saved[1], (Json{{"type", "colors"},
                            {"activeTemplateId", kT1},
                            {"templates",
                             {{{"id", kT1},
                               {"name", "Brand"},
                               {"colors",
                                {{{"id", kC1}, {"name", "Red"}, {"hex", "#FF0000"}},
                                 {{"id", kC2}, {"name", "Blue"}, {"hex", "00F"}}}}}}}}));

  std::vector<Json> read = exchange(testing::helperPath(), {{{"type", "getColors"}}});
  ASSERT_EQ(read.size(), 1u);
  // The legacy host keeps neither flag and leaves the time alone.
  EXPECT_EQ(read[0], (Json{{"type", "colors"},
                           {"activeTemplateId", kT1},
                           {"lastModified", 1700000000000.0},
                           {"templates",
                            {{{"id", kT1},
                              {"name", "Brand"},
                              {"colors",
                               {{{"id", kC1},
                                 {"name", "Red"},
                                 {"hex", "#FF0000"},
                                 {"isAutoNamed", false},
                                 {"isLocked", false}},
                                {{"id", kC2},
                                 {"name", "Blue"},
                                 {"hex", "00F"},
                                 {"isAutoNamed", false},
                                 {"isLocked", false}}}}}}}}));
}

TEST(LegacyHostWithBrowserHost, WhatTheBrowserHostSavesTheLegacyHostReads) {
  testing::TempHome home;
  test::writePlist(prefsPath(home), {{"brandTemplateId", kT1}});
  Json templates = {{{"id", kT1},
                     {"name", "From Chrome"},
                     {"colors",
                      {{{"id", kC1},
                        {"name", "Locked"},
                        {"hex", "#abcdef"},
                        {"isAutoNamed", true},
                        {"isLocked", true}}}}}};
  std::vector<Json> saved = exchange(testing::helperPath(), {{{"type", "setColors"},
                                                              {"templates", templates},
                                                              {"activeTemplateId", kT1},
                                                              {"lastModified", 1234.0}}});
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0]["success"], true);

  std::vector<Json> read = exchange(testing::hostPath(), {{{"type", "getColors"}}});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0],
            (Json{{"type", "colors"},
                  {"activeTemplateId", kT1},
                  {"templates",
                   {{{"id", kT1},
                     {"name", "From Chrome"},
                     {"colors", {{{"id", kC1}, {"name", "Locked"}, {"hex", "#abcdef"}}}}}}}}));
  // Reading changed nothing: the browser host's flags and time are still stored.
  Json stored = test::readPlist(prefsPath(home));
  EXPECT_EQ(stored["colorLastModified"], 1234.0);
  EXPECT_EQ(stored["brandTemplateId"], kT1);
  EXPECT_EQ(
      Json::parse(stored["colorTemplates"]["data"].get<std::string>())[0]["colors"][0]["isLocked"],
      true);
}

}  // namespace
}  // namespace tintdock::legacy
