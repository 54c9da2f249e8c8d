#include "app_preferences.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "testing.h"

namespace tintdock::legacy {
namespace {

namespace fs = std::filesystem;
using test::fileDomain;
using test::Json;
using test::kDomain;

std::string textOf(const plist::ValuePtr& value) {
  return value && value->string() ? value->string()->text : "<not a string>";
}

TEST(AppPreferences, ReadsKeysOfAnExistingFileInEitherFormat) {
  for (bool xml : {true, false}) {
    testing::TempHome home;
    test::writePlist(home.preferencesFile(std::string(kDomain) + ".plist"),
                     {{"activeTemplateId", "abc"}, {"colorTemplates", "[]"}}, {"colorTemplates"},
                     xml);
    EXPECT_EQ(textOf(readPreference("activeTemplateId", fileDomain())), "abc");
    plist::ValuePtr data = readPreference("colorTemplates", fileDomain());
    ASSERT_TRUE(data && data->data());
    EXPECT_EQ(data->data()->bytes, "[]");
    EXPECT_EQ(readPreference("absent", fileDomain()), nullptr);
  }
}

TEST(AppPreferences, HoldsSetValuesUntilSynchronisedThenWritesThemWithTheOtherKeys) {
  testing::TempHome home;
  std::string path = home.preferencesFile(std::string(kDomain) + ".plist");
  test::writePlist(path, {{"colorLastModified", 1700000000123.5},
                          {"brandTemplateId", "B"},
                          {"activeTemplateId", "old"}});
  const std::string before = testing::readFile(path);

  setPreference("activeTemplateId", plist::makeString("new"), fileDomain());
  setPreference("colorTemplates", plist::makeData("[1]"), fileDomain());
  // Visible to this process at once, not yet on disk.
  EXPECT_EQ(textOf(readPreference("activeTemplateId", fileDomain())), "new");
  EXPECT_EQ(testing::readFile(path), before);

  EXPECT_TRUE(savePreferences(fileDomain()));
  Json stored = test::readPlist(path);
  EXPECT_EQ(stored, (Json{{"colorLastModified", 1700000000123.5},
                          {"brandTemplateId", "B"},
                          {"activeTemplateId", "new"},
                          {"colorTemplates", {{"data", "[1]"}}},
                          {"$format", "binary"}}));
}

TEST(AppPreferences, CreatesTheFileAndItsFolderWhenMissing) {
  testing::TempHome home;
  setPreference("activeTemplateId", plist::makeString("x"), fileDomain());
  ASSERT_TRUE(savePreferences(fileDomain()));
  std::string path = home.path() + "/Library/Preferences/" + kDomain + ".plist";
  EXPECT_EQ(test::readPlist(path), (Json{{"activeTemplateId", "x"}, {"$format", "binary"}}));
}

TEST(AppPreferences, KeepsDomainsApart) {
  testing::TempHome home;
  setPreference("k", plist::makeString("one"), fileDomain("com.example.one"));
  setPreference("k", plist::makeString("two"), fileDomain("com.example.two"));
  ASSERT_TRUE(savePreferences(fileDomain("com.example.one")));
  EXPECT_EQ(textOf(readPreference("k", fileDomain("com.example.two"))), "two");
  ASSERT_TRUE(savePreferences(fileDomain("com.example.two")));
  EXPECT_EQ(test::readPlist(home.path() + "/Library/Preferences/com.example.one.plist")["k"],
            "one");
  EXPECT_EQ(test::readPlist(home.path() + "/Library/Preferences/com.example.two.plist")["k"],
            "two");
}

TEST(AppPreferences, AFailedSynchroniseReportsFalseAndDropsTheHeldValues) {
  testing::TempHome home;
  // Something that exists at the file's place but cannot be read as a file.
  std::string path = home.preferencesFile(std::string(kDomain) + ".plist");
  fs::create_directories(path);
  setPreference("activeTemplateId", plist::makeString("lost"), fileDomain());
  EXPECT_FALSE(savePreferences(fileDomain()));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(readPreference("activeTemplateId", fileDomain()), nullptr);
}

TEST(AppPreferences, SynchronisingWithNothingHeldWritesNothing) {
  testing::TempHome home;
  EXPECT_TRUE(savePreferences(fileDomain()));
  EXPECT_FALSE(fs::exists(home.path() + "/Library/Preferences/" + kDomain + ".plist"));
}

}  // namespace
}  // namespace tintdock::legacy
