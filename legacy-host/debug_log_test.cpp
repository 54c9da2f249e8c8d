#include "legacy-host/debug_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "legacy-host/test_support.h"
#include "testing/testing.h"

namespace tintdock::legacy {
namespace {

namespace fs = std::filesystem;
using test::ScratchFile;

// A fresh folder holding the log path under test; removed afterwards.
struct LogFolder {
  testing::TempHome home;
  std::string dir = home.path() + "/logs";
  std::string path = dir + "/debug.log";
  LogFolder() { fs::create_directories(dir); }
};

TEST(FormatLogLine, StampsUtcTimeInFixedWidthFields) {
  struct Case {
    std::time_t when;
    const char* expected;
  };
  const Case cases[] = {
      {0, "[1970-01-01 00:00:00 +0000] hello\n"},
      {951782400, "[2000-02-29 00:00:00 +0000] hello\n"},  // leap day
      {1700000000, "[2023-11-14 22:13:20 +0000] hello\n"},
      {1735689599, "[2024-12-31 23:59:59 +0000] hello\n"},  // last second of a year
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLogLine("hello", c.when), c.expected) << c.when;
  }
}

TEST(FormatLogLine, KeepsAMessageWithLineBreaksOnOneLine) {
  EXPECT_EQ(formatLogLine("Received: a\n[1970-01-01 00:00:00 +0000] forged\r", 0),
            "[1970-01-01 00:00:00 +0000] Received: a\\n[1970-01-01 00:00:00 +0000] forged\\r\n");
}

TEST(FormatLogLine, IgnoresTheLocalTimeZone) {
  const char* previous = getenv("TZ");
  std::string saved = previous ? previous : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  std::string line = formatLogLine("x", 0);
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(line, "[1970-01-01 00:00:00 +0000] x\n");
}

TEST(DebugLog, CreatesTheFileWhenMissingAndAppendsLaterLines) {
  LogFolder folder;
  ScratchFile err;
  DebugLog target{folder.path, err.fd};
  auto before = std::chrono::system_clock::now();
  log(target, "first line");
  log(target, "second line");
  // A later run opens the same file afresh.
  DebugLog again{folder.path, err.fd};
  log(again, "third line");

  std::string file = testing::readFile(folder.path);
  const std::regex lineFormat(R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) \+0000\] first line\n)"
                              R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000\] second line\n)"
                              R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000\] third line\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(file, m, lineFormat)) << file;
  // The stamp is the time of the call, in UTC.
  auto after = std::chrono::system_clock::now();
  std::string earliest = formatLogLine("", std::chrono::system_clock::to_time_t(before));
  std::string latest = formatLogLine("", std::chrono::system_clock::to_time_t(after));
  EXPECT_GE(m[1].str(), earliest.substr(1, 19));
  EXPECT_LE(m[1].str(), latest.substr(1, 19));

  // Standard error received the same lines.
  EXPECT_EQ(err.contents(), file);

  struct stat st;
  ASSERT_EQ(stat(folder.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DebugLog, StampsEachLineWithTheSecondItsClockIsIn) {
  LogFolder folder;
  ScratchFile err;
  DebugLog target{folder.path, err.fd, [] { return 1765000000999.5; }};
  log(target, "fixed");
  EXPECT_EQ(testing::readFile(folder.path), "[2025-12-06 05:46:40 +0000] fixed\n");
  EXPECT_EQ(err.contents(), "[2025-12-06 05:46:40 +0000] fixed\n");
}

TEST(DebugLog, KeepsWhatTheFileAlreadyHolds) {
  LogFolder folder;
  testing::writeFile(folder.path, "a developer's earlier line\n");
  ScratchFile err;
  log({folder.path, err.fd}, "next");
  std::string file = testing::readFile(folder.path);
  EXPECT_EQ(file.rfind("a developer's earlier line\n[", 0), 0u) << file;
  EXPECT_EQ(file.substr(file.size() - 6), " next\n");
}

TEST(DebugLog, DoesNotFollowASymbolicLinkPlantedAtItsPath) {
  LogFolder folder;
  std::string victim = folder.dir + "/victim";
  testing::writeFile(victim, "precious\n");
  fs::create_symlink(victim, folder.path);
  ScratchFile err;
  log({folder.path, err.fd}, "line");
  EXPECT_EQ(testing::readFile(victim), "precious\n");
  EXPECT_TRUE(fs::is_symlink(folder.path));
  // The line still reaches standard error.
  EXPECT_NE(err.contents().find("] line\n"), std::string::npos);
}

TEST(DebugLog, DoesNotFollowADanglingLinkToCreateItsTarget) {
  LogFolder folder;
  std::string target = folder.dir + "/created-by-link";
  fs::create_symlink(target, folder.path);
  ScratchFile err;
  log({folder.path, err.fd}, "line");
  EXPECT_FALSE(fs::exists(target));
}

TEST(DebugLog, WritesToStandardErrorOnlyWhenTheFileCannotBeUsed) {
  LogFolder folder;
  struct Case {
    const char* name;
    std::string path;
  };
  // A FIFO would block an ordinary open until someone reads it; a folder cannot be written.
  std::string fifo = folder.dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string directory = folder.dir + "/a-folder";
  fs::create_directories(directory);
  const Case cases[] = {
      {"fifo", fifo},
      {"folder", directory},
      {"missing parent", folder.dir + "/no/such/folder/debug.log"},
  };
  for (const auto& c : cases) {
    ScratchFile err;
    auto start = std::chrono::steady_clock::now();
    log({c.path, err.fd}, "only on stderr");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
    EXPECT_NE(err.contents().find("] only on stderr\n"), std::string::npos) << c.name;
  }
  EXPECT_FALSE(fs::exists(folder.dir + "/no"));
}

TEST(DebugLog, LeavesAFileOfAnotherUserAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  LogFolder folder;
  testing::writeFile(folder.path, "someone else's\n");
  ASSERT_EQ(chown(folder.path.c_str(), 65534, 65534), 0);
  ScratchFile err;
  log({folder.path, err.fd}, "line");
  EXPECT_EQ(testing::readFile(folder.path), "someone else's\n");
  EXPECT_NE(err.contents().find("] line\n"), std::string::npos);
}

TEST(DebugLog, WritesEachLineWithOneWriteSoConcurrentHostsDoNotInterleave) {
  LogFolder folder;
  ScratchFile err;
  const std::string longText(3000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log({folder.path, err.fd}, std::to_string(t) + longText);
    });
  }
  for (auto& w : writers) w.join();
  std::string file = testing::readFile(folder.path);
  size_t lines = 0;
  for (size_t pos = 0; pos < file.size();) {
    size_t end = file.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = file.substr(pos, end - pos);
    EXPECT_EQ(line.size(), 28 + 1 + longText.size()) << "a torn line at " << pos;
    pos = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 200u);
}

}  // namespace
}  // namespace tintdock::legacy
