#include "legacy-host/app_preferences.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "legacy-host/test_support.h"
#include "testing/testing.h"

namespace tintdock::legacy {
namespace {

namespace fs = std::filesystem;
using test::fileDomain;
using test::Json;
using test::kDomain;

std::string textOf(const plist::ValuePtr& value) {
  return value && value->string() ? value->string()->text : "<not a string>";
}

// The value under one key, as readPreferences gives it.
plist::ValuePtr readPreference(const prefs::PreferencesDomain& domain, std::string_view key) {
  const std::string_view keys[] = {key};
  return readPreferences(domain, keys)[0];
}

TEST(AppPreferences, ReadsKeysOfAnExistingFileInEitherFormat) {
  for (bool xml : {true, false}) {
    testing::TempHome home;
    prefs::PreferencesDomain domain = fileDomain(kDomain);
    test::writePlist(home.preferencesFile(std::string(kDomain) + ".plist"),
                     {{"activeTemplateId", "abc"}, {"colorTemplates", "[]"}}, {"colorTemplates"},
                     xml);
    EXPECT_EQ(textOf(readPreference(domain, "activeTemplateId")), "abc");
    plist::ValuePtr data = readPreference(domain, "colorTemplates");
    ASSERT_TRUE(data && data->data());
    EXPECT_EQ(data->data()->bytes, "[]");
    EXPECT_EQ(readPreference(domain, "absent"), nullptr);
  }
}

TEST(AppPreferences, HoldsSetValuesUntilSynchronisedThenWritesThemWithTheOtherKeys) {
  testing::TempHome home;
  prefs::PreferencesDomain domain = fileDomain(kDomain);
  std::string path = home.preferencesFile(std::string(kDomain) + ".plist");
  test::writePlist(path, {{"colorLastModified", 1700000000123.5},
                          {"brandTemplateId", "B"},
                          {"activeTemplateId", "old"}});
  const std::string before = testing::readFile(path);

  setPreference(domain, "activeTemplateId", plist::makeString("new"));
  setPreference(domain, "colorTemplates", plist::makeData("[1]"));
  // Visible to this process at once, not yet on disk.
  EXPECT_EQ(textOf(readPreference(domain, "activeTemplateId")), "new");
  EXPECT_EQ(testing::readFile(path), before);

  EXPECT_TRUE(savePreferences(domain));
  Json stored = test::readPlist(path);
  EXPECT_EQ(stored, (Json{{"colorLastModified", 1700000000123.5},
                          {"brandTemplateId", "B"},
                          {"activeTemplateId", "new"},
                          {"colorTemplates", {{"data", "[1]"}}},
                          {"$format", "binary"}}));
}

TEST(AppPreferences, CreatesTheFileAndItsFolderWhenMissing) {
  testing::TempHome home;
  prefs::PreferencesDomain domain = fileDomain(kDomain);
  setPreference(domain, "activeTemplateId", plist::makeString("x"));
  ASSERT_TRUE(savePreferences(domain));
  std::string path = home.path() + "/Library/Preferences/" + kDomain + ".plist";
  EXPECT_EQ(test::readPlist(path), (Json{{"activeTemplateId", "x"}, {"$format", "binary"}}));
}

TEST(AppPreferences, KeepsDomainsApart) {
  testing::TempHome home;
  prefs::PreferencesDomain one = fileDomain("com.example.one");
  prefs::PreferencesDomain two = fileDomain("com.example.two");
  setPreference(one, "k", plist::makeString("one"));
  setPreference(two, "k", plist::makeString("two"));
  ASSERT_TRUE(savePreferences(one));
  EXPECT_EQ(textOf(readPreference(two, "k")), "two");
  ASSERT_TRUE(savePreferences(two));
  EXPECT_EQ(test::readPlist(home.path() + "/Library/Preferences/com.example.one.plist")["k"],
            "one");
  EXPECT_EQ(test::readPlist(home.path() + "/Library/Preferences/com.example.two.plist")["k"],
            "two");
}

TEST(AppPreferences, AFailedSynchroniseReportsFalseAndDropsTheHeldValues) {
  testing::TempHome home;
  prefs::PreferencesDomain domain = fileDomain(kDomain);
  // Something that exists at the file's place but cannot be read as a file.
  std::string path = home.preferencesFile(std::string(kDomain) + ".plist");
  fs::create_directories(path);
  setPreference(domain, "activeTemplateId", plist::makeString("lost"));
  EXPECT_FALSE(savePreferences(domain));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(readPreference(domain, "activeTemplateId"), nullptr);
}

TEST(AppPreferences, SynchronisingWithNothingHeldWritesNothing) {
  testing::TempHome home;
  prefs::PreferencesDomain domain = fileDomain(kDomain);
  EXPECT_TRUE(savePreferences(domain));
  EXPECT_FALSE(fs::exists(home.path() + "/Library/Preferences/" + kDomain + ".plist"));
}

}  // namespace
}  // namespace tintdock::legacy
