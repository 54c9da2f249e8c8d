#include "browser-host/migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/home.h"
#include "plist/plist.h"
#include "testing/testing.h"

namespace tintdock::browser {
namespace {

namespace fs = std::filesystem;
using tintdock::testing::TempHome;

constexpr const char* kDomain = "com.example.TintdockMigrationTest";

// An old preference file in XML form holding one template, as the former application saved it.
constexpr const char* kOldXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>colorTemplates</key>
  <data>W3siaWQiOiIwRjhGQUQ1Qi1EOUNCLTQ2OUYtQTE2NS03MDg2NzcyODk1MEUiLCJuYW1lIjoiT2xkIiwiY29sb3JzIjpbXX1d</data>
  <key>colorLastModified</key><real>5</real>
  <key>somethingElse</key><integer>3</integer>
</dict>
</plist>
)";

class MigrationTest : public ::testing::Test {
 protected:
  PreferenceFiles store() {
    return makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences(),
                               [this](std::string_view line) { log_.emplace_back(line); });
  }
  std::string folder() const { return home_.path() + "/Library/Preferences"; }
  std::string oldPath() const { return folder() + "/tintdock.Tintdock.plist"; }
  std::string currentPath() const { return folder() + "/" + kDomain + ".plist"; }
  std::string markerPath() const { return folder() + "/" + kDomain + ".helper.plist"; }
  bool markerSet() { return prefs::boolForKey(hostDefaults(store()), kMigrationMarkerKey); }
  std::set<std::string> folderEntries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::string read(const std::string& path) const { return tintdock::testing::readFile(path); }
  void write(const std::string& path, std::string_view bytes) const {
    tintdock::testing::writeFile(path, bytes);
  }

  TempHome home_;
  std::vector<std::string> log_;
};

TEST_F(MigrationTest, HostDefaultsLiveBesideTheAppDomain) {
  EXPECT_EQ(hostDefaults(store()).path, markerPath());
}

TEST_F(MigrationTest, FirstStartWithOnlyTheOldFileCopiesIt) {
  write(oldPath(), kOldXml);
  chmod(oldPath().c_str(), 0640);

  migratePreferences(store());

  EXPECT_EQ(read(currentPath()), kOldXml);  // a byte copy: still XML, every key
  EXPECT_EQ(read(oldPath()), kOldXml);
  EXPECT_TRUE(markerSet());
  EXPECT_EQ(log_, std::vector<std::string>{
                      std::string("Migrated preferences from tintdock.Tintdock to ") + kDomain});
  struct stat st;
  ASSERT_EQ(stat(currentPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  EXPECT_EQ(folderEntries(),
            (std::set<std::string>{"tintdock.Tintdock.plist", std::string(kDomain) + ".plist",
                                   std::string(kDomain) + ".helper.plist"}));
  // The host's reads now find the old templates.
  auto templates = PreferencesSnapshot(store()).loadTemplates();
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0].name, "Old");
}

TEST_F(MigrationTest, FirstStartWithBothFilesCopiesNothing) {
  write(oldPath(), kOldXml);
  write(currentPath(), "current bytes");

  migratePreferences(store());

  EXPECT_EQ(read(currentPath()), "current bytes");
  EXPECT_EQ(read(oldPath()), kOldXml);
  EXPECT_TRUE(markerSet());
  EXPECT_TRUE(log_.empty());
}

TEST_F(MigrationTest, FirstStartWithNeitherFileSetsTheMarkerForGood) {
  migratePreferences(store());
  EXPECT_TRUE(markerSet());
  EXPECT_FALSE(fs::exists(currentPath()));

  write(oldPath(), kOldXml);  // appears later: never copied
  migratePreferences(store());
  EXPECT_FALSE(fs::exists(currentPath()));
  EXPECT_TRUE(log_.empty());
}

TEST_F(MigrationTest, MarkerAlreadySetExaminesNothing) {
  {
    prefs::PreferencesDomain defaults = hostDefaults(store());
    prefs::setValue(defaults, kMigrationMarkerKey, plist::makeBool(true));
    ASSERT_TRUE(prefs::synchronize(defaults));
  }
  write(oldPath(), kOldXml);

  migratePreferences(store());

  EXPECT_FALSE(fs::exists(currentPath()));
  EXPECT_TRUE(log_.empty());
}

// The marker is one key of the host's own file; other keys there are kept.
TEST_F(MigrationTest, MarkerKeepsOtherHostDefaults) {
  {
    prefs::PreferencesDomain defaults = hostDefaults(store());
    prefs::setValue(defaults, "other", plist::makeString("kept"));
    ASSERT_TRUE(prefs::synchronize(defaults));
  }
  migratePreferences(store());
  EXPECT_TRUE(markerSet());
  EXPECT_EQ(prefs::stringForKey(hostDefaults(store()), "other"), "kept");
}

// A copy that fails is reported, the marker is set all the same, and it is not tried again.
TEST_F(MigrationTest, FailedCopyIsNotRetried) {
  fs::create_directories(oldPath());  // exists, but cannot be read as a file

  migratePreferences(store());

  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("Migration failed: ", 0), 0u) << log_[0];
  EXPECT_TRUE(markerSet());
  EXPECT_FALSE(fs::exists(currentPath()));

  fs::remove_all(oldPath());
  write(oldPath(), kOldXml);
  migratePreferences(store());
  EXPECT_FALSE(fs::exists(currentPath()));
  EXPECT_EQ(log_.size(), 1u);
}

// Whatever is at the current path is never replaced, even an entry the existence check does
// not see (here a link to a file that is not there).
TEST_F(MigrationTest, NeverReplacesWhatIsAtTheCurrentPath) {
  write(oldPath(), kOldXml);
  fs::create_symlink(home_.path() + "/elsewhere/missing.plist", currentPath());

  migratePreferences(store());

  EXPECT_TRUE(fs::is_symlink(currentPath()));
  EXPECT_FALSE(fs::exists(home_.path() + "/elsewhere/missing.plist"));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("Migration failed: ", 0), 0u) << log_[0];
  EXPECT_EQ(read(oldPath()), kOldXml);
  EXPECT_TRUE(markerSet());
  EXPECT_EQ(folderEntries(),
            (std::set<std::string>{"tintdock.Tintdock.plist", std::string(kDomain) + ".plist",
                                   std::string(kDomain) + ".helper.plist"}));
}

}  // namespace
}  // namespace tintdock::browser
