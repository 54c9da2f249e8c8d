#include "common/home.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/testing.h"

namespace tintdock {
namespace {

// Restores $HOME after a test changes it beyond what TempHome set.
class HomeVariable {
 public:
  HomeVariable() {
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  ~HomeVariable() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

std::string passwordHome() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir && *pw->pw_dir ? pw->pw_dir : "/";
}

TEST(HomeDirectory, ComesFromHomeVariable) {
  testing::TempHome home;
  EXPECT_EQ(homeDirectory(), home.path());
}

TEST(HomeDirectory, TrailingSlashesAreDropped) {
  testing::TempHome home;
  HomeVariable restore;
  struct Case {
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/someone/", "/home/someone"},
      {"/home/someone//", "/home/someone"},
      {"/", "/"},
      {"//", "/"},
  };
  for (const Case& c : cases) {
    setenv("HOME", c.value, 1);
    EXPECT_EQ(homeDirectory(), c.expected) << c.value;
  }
}

TEST(HomeDirectory, FallsBackToPasswordDatabase) {
  testing::TempHome home;
  HomeVariable restore;
  setenv("HOME", "", 1);
  EXPECT_EQ(homeDirectory(), passwordHome());
  unsetenv("HOME");
  EXPECT_EQ(homeDirectory(), passwordHome());
}

TEST(AccountHomeDirectory, IsThePasswordDatabasesWhateverTheVariableSays) {
  testing::TempHome home;
  ASSERT_NE(homeDirectory(), passwordHome());
  EXPECT_EQ(accountHomeDirectory(), passwordHome());
}

}  // namespace
}  // namespace tintdock
