#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "testing/testing.h"

namespace tintdock::platform {
namespace {

using tintdock::testing::readFile;
using tintdock::testing::TempHome;
using tintdock::testing::writeFile;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool closeOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(ParseDouble, ReadsWholeDecimalRealsOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"1.5", 1.5},
      {"-2e-3", -0.002},
      {".5", 0.5},
      {"5.", 5.0},
      {"0", 0.0},
      {"1E+2", 100.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e400", inf},  // past the largest double
      {"-1e400", -inf},
      {"1.5e400", inf},
      {"1e-400", 0.0},  // below the smallest subnormal
      {"4e-320", 4e-320},
      {"inf", inf},
      {"-Infinity", -inf},
      // Refused: the spellings strtod alone would take, and partial numbers.
      {"", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
      {"infin", std::nullopt},
      {"nan(", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<double> got = parseDouble(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected));
    }
  }
  ASSERT_TRUE(parseDouble("NaN").has_value());
  EXPECT_TRUE(std::isnan(*parseDouble("NaN")));
  EXPECT_EQ(std::signbit(*parseDouble("-0")), true);
}

TEST(ParseDouble, IgnoresTheProcessLocale) {
  // A locale whose decimal point is a comma, where the system has one.
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
  }
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(parseDouble("1.5"), 1.5);
  EXPECT_EQ(parseDouble("1.5e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parseDouble("1,5"), std::nullopt);
  std::setlocale(LC_NUMERIC, "C");
}

TEST(WakeUp, BecomesReadableWhenSignalledFromAnotherThreadAndStaysSo) {
  WakeUp wake;
  ASSERT_GE(wake.fd(), 0);
  EXPECT_TRUE(closeOnExec(wake.fd()));
  EXPECT_FALSE(readable(wake.fd()));
  std::thread other([&] { wake.signal(); });
  pollfd p{wake.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1);  // a blocked waiter wakes up
  other.join();
  wake.signal();
  EXPECT_TRUE(readable(wake.fd()));
}

TEST(MakePipe, EndsAreCloseOnExecAndCarryBytes) {
  int fds[2];
  ASSERT_TRUE(makePipe(fds));
  EXPECT_TRUE(closeOnExec(fds[0]));
  EXPECT_TRUE(closeOnExec(fds[1]));
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(fds[0]);
  close(fds[1]);
}

TEST(ChildWatch, ReportsDescriptorsAndTheChildsEnd) {
  int toChild[2];
  ASSERT_TRUE(makePipe(toChild));
  int fromChild[2];
  ASSERT_TRUE(makePipe(fromChild));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Says one word, then waits for the parent's word before ending.
    [[maybe_unused]] ssize_t n = write(fromChild[1], "r", 1);
    char c;
    n = read(toChild[0], &c, 1);
    _exit(7);
  }
  close(toChild[0]);
  close(fromChild[1]);
  ChildWatch watch(pid);

  // The child's word arrives while it still runs: the descriptor is reported, and an answer
  // of "not ended" is never wrong.
  pollfd fds[1] = {{fromChild[0], POLLIN, 0}};
  bool mayHaveEnded = false;
  while (fds[0].revents == 0) mayHaveEnded = watch.wait(fds, 1, 10000);
  char c;
  ASSERT_EQ(read(fromChild[0], &c, 1), 1);
  int status = 0;
  if (!mayHaveEnded) {
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  }

  // Let it end: waiting with no descriptors at all returns once it has, and it is then
  // reapable with its status.
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  pid_t reaped = 0;
  while (reaped == 0) {
    if (watch.wait(nullptr, 0, 10000)) reaped = waitpid(pid, &status, WNOHANG);
  }
  ASSERT_EQ(reaped, pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  close(toChild[1]);
  close(fromChild[0]);
}

TEST(RenameWithoutReplacing, NeverReplacesAnExistingFile) {
  TempHome home;
  const std::string from = home.path() + "/from";
  const std::string to = home.path() + "/to";

  writeFile(from, "new");
  writeFile(to, "kept");
  EXPECT_FALSE(renameWithoutReplacing(from.c_str(), to.c_str()));
  EXPECT_TRUE(errno == EEXIST || errno == ENOTSUP) << errno;
  EXPECT_EQ(readFile(to), "kept");
  EXPECT_EQ(readFile(from), "new");

  unlink(to.c_str());
  if (renameWithoutReplacing(from.c_str(), to.c_str())) {
    EXPECT_EQ(readFile(to), "new");
    EXPECT_EQ(access(from.c_str(), F_OK), -1);
  } else {
    // The portable layer has no such rename and says so, leaving both names as they were.
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_STREQ(name(), "posix");
    EXPECT_EQ(readFile(from), "new");
  }
}

TEST(FullSync, SyncsFilesAndFoldersAndReportsBadDescriptors) {
  TempHome home;
  writeFile(home.path() + "/f", "bytes");
  int file = open((home.path() + "/f").c_str(), O_RDWR | O_CLOEXEC);
  int folder = open(home.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_GE(folder, 0);
  EXPECT_TRUE(fullSync(file));
  EXPECT_TRUE(fullSync(folder));
  close(file);
  close(folder);
  EXPECT_FALSE(fullSync(file));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace tintdock::platform
