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
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "common/home.h"
#include "prefs/backend.h"
#include "prefs/preferences.h"
#include "testing.h"

namespace tintdock::platform {
namespace {

using tintdock::testing::python;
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

// --- The preferences backend -------------------------------------------------------------

// Every kind of value the programs and the main application store.
constexpr const char* kEveryKind = R"(
values = plistlib.loads(open(sys.argv[1], 'rb').read())
assert isinstance(values, list), type(values)
for v in values:
  print(type(v).__name__, repr(v))
)";

std::vector<prefs::Change> everyKind() {
  plist::Dictionary nested;
  plist::setValue(nested, "x", plist::makeReal(-0.5));
  return {
      {"blob", plist::makeData(std::string("\0\xff[]", 4))},
      {"gone", nullptr},  // a removal carries no value
      {"text", plist::makeString("caf\xc3\xa9 \xf0\x9f\x98\x80")},
      {"time", plist::makeReal(1765000000000.25)},
      {"flag", plist::makeBool(true)},
      {"nested", plist::makeDictionary(std::move(nested))},
  };
}

TEST(PreferencesCrossing, ValuesLeaveAsOneBinaryArrayThatAnyReaderTakes) {
  TempHome home;
  std::optional<std::string> bytes = valuesAsPropertyList(everyKind());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->rfind("bplist00", 0), 0u);
  writeFile(home.path() + "/values.plist", *bytes);
  EXPECT_EQ(python(kEveryKind, {home.path() + "/values.plist"}),
            "bytes b'\\x00\\xff[]'\n"
            "str 'café 😀'\n"
            "float 1765000000000.25\n"
            "bool True\n"
            "dict {'x': -0.5}\n");
}

TEST(PreferencesCrossing, ValuesComeBackFromTheFirstElementOfAnyForm) {
  TempHome home;
  // What the system's writer hands back: here Python's, in both forms.
  for (const char* form : {"FMT_BINARY", "FMT_XML"}) {
    SCOPED_TRACE(form);
    const std::string path = home.path() + "/" + form;
    python(std::string("plistlib.dump([{'k': [1, b'd']}, 'second'], open(sys.argv[1], 'wb'), "
                       "fmt=plistlib.") +
               form + ")",
           {path});
    plist::ValuePtr value = firstValueOfPropertyList(readFile(path));
    ASSERT_TRUE(value);
    ASSERT_TRUE(value->isDictionary());
    EXPECT_TRUE(value->find("k"));
  }
  for (const std::string& bad : {std::string("not a plist"), std::string()}) {
    EXPECT_EQ(firstValueOfPropertyList(bad), nullptr);
  }
  // Containers that are not a non-empty array hold no value to take.
  EXPECT_EQ(firstValueOfPropertyList(*plist::writeBinary(plist::Value{plist::Array{}})), nullptr);
  EXPECT_EQ(firstValueOfPropertyList(*plist::writeBinary(*plist::makeString("x"))), nullptr);
}

// A stand-in for the system's store that keeps what it is given as the bytes that crossed.
std::map<std::string, std::string>& standInStore() {
  static std::map<std::string, std::string> values;
  return values;
}

plist::ValuePtr standInCopy(const prefs::PreferencesDomain& domain, std::string_view key) {
  auto it = standInStore().find(domain.name + "/" + std::string(key));
  return it == standInStore().end() ? nullptr : firstValueOfPropertyList(it->second);
}

bool standInStoreChanges(const prefs::PreferencesDomain& domain,
                         const std::vector<prefs::Change>& changes) {
  for (const prefs::Change& change : changes) {
    const std::string slot = domain.name + "/" + change.key;
    if (!change.value) {
      standInStore().erase(slot);
      continue;
    }
    std::optional<std::string> bytes = valuesAsPropertyList({change});
    if (!bytes) return false;
    standInStore()[slot] = *bytes;
  }
  return true;
}

const PreferencesBackend kStandIn{standInCopy, standInStoreChanges};

class SystemPreferences : public ::testing::Test {
 protected:
  SystemPreferences() {
    standInStore().clear();
    setSystemPreferencesForTesting(&kStandIn);
  }
  ~SystemPreferences() override { setSystemPreferencesForTesting(nullptr); }
  TempHome home_;
};

TEST_F(SystemPreferences, ServeTheAccountsOwnHomeOnly) {
  // A sandbox home: the files, where the programs' direct reads look.
  EXPECT_EQ(&preferencesBackend(), &filePreferences());
  if (accountHomeDirectory().empty()) GTEST_SKIP() << "no password-database entry";
  setenv("HOME", (accountHomeDirectory() + "/").c_str(), 1);  // the same folder
  EXPECT_EQ(&preferencesBackend(), &kStandIn);
  setenv("HOME", home_.path().c_str(), 1);
  setSystemPreferencesForTesting(nullptr);
  EXPECT_EQ(systemPreferences(), nativeSystemPreferences());
}

TEST_F(SystemPreferences, DomainsGoThroughThemAndNotToTheFile) {
  if (accountHomeDirectory().empty()) GTEST_SKIP() << "no password-database entry";
  // The file named here lies in the sandbox home: should the values go to a file after all,
  // they land there and the test sees them, never in the account's real preferences.
  prefs::PreferencesDomain domain{home_.preferencesFile("app.plist"), {}, "com.example.App"};
  setenv("HOME", accountHomeDirectory().c_str(), 1);
  for (prefs::Change& change : everyKind()) {
    prefs::setValue(domain, change.key, change.value);
  }
  prefs::setValue(domain, "flag", nullptr);
  EXPECT_TRUE(prefs::synchronize(domain));
  EXPECT_TRUE(domain.pending.empty());
  EXPECT_EQ(prefs::dataForKey(domain, "blob"), std::string("\0\xff[]", 4));
  EXPECT_EQ(prefs::stringForKey(domain, "text"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(prefs::doubleForKey(domain, "time"), 1765000000000.25);
  EXPECT_EQ(prefs::copyValue(domain, "flag"), nullptr);
  EXPECT_EQ(standInStore().size(), 4u);  // blob, text, time, nested
  setenv("HOME", home_.path().c_str(), 1);
  EXPECT_EQ(access(domain.path.c_str(), F_OK), -1);
}

}  // namespace
}  // namespace tintdock::platform
