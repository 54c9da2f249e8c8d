#include "prefs/backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/home.h"
#include "prefs/preferences.h"
#include "testing/testing.h"

namespace tintdock::prefs {
namespace {

using tintdock::testing::python;
using tintdock::testing::readFile;
using tintdock::testing::TempHome;
using tintdock::testing::writeFile;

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

std::vector<plist::ValuePtr> standInCopyValues(const prefs::PreferencesDomain& domain,
                                               std::span<const std::string_view> keys) {
  std::vector<plist::ValuePtr> values;
  for (std::string_view key : keys) values.push_back(standInCopy(domain, key));
  return values;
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

const PreferencesBackend kStandIn{standInCopy, standInCopyValues, standInStoreChanges};

class SystemPreferences : public ::testing::Test {
 protected:
  SystemPreferences() { standInStore().clear(); }
  TempHome home_;
};

TEST_F(SystemPreferences, ServeTheAccountsOwnHomeOnly) {
  // A sandbox home: the files, where the programs' direct reads look.
  EXPECT_EQ(&backendForHome(homeDirectory(), &kStandIn), &filePreferences());
  if (accountHomeDirectory().empty()) GTEST_SKIP() << "no password-database entry";
  setenv("HOME", (accountHomeDirectory() + "/").c_str(), 1);  // the same folder
  EXPECT_EQ(&backendForHome(homeDirectory(), &kStandIn), &kStandIn);
  setenv("HOME", home_.path().c_str(), 1);
  // Without a system store every home is served by the files.
  EXPECT_EQ(&backendForHome(accountHomeDirectory(), nullptr), &filePreferences());
}

TEST_F(SystemPreferences, DomainsGoThroughThemAndNotToTheFile) {
  if (accountHomeDirectory().empty()) GTEST_SKIP() << "no password-database entry";
  // The file named here lies in the sandbox home: should the values go to a file after all,
  // they land there and the test sees them, never in the account's real preferences.
  prefs::PreferencesDomain domain{home_.preferencesFile("app.plist"),
                                  {},
                                  "com.example.App",
                                  &backendForHome(accountHomeDirectory(), &kStandIn)};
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
  EXPECT_EQ(access(domain.path.c_str(), F_OK), -1);
}

// Stands in for the system's store: records what reached it and never touches a file.
struct RecordingStore {
  static inline std::vector<std::string> calls;
  static plist::ValuePtr copyValue(const PreferencesDomain& d, std::string_view key) {
    calls.push_back("copyValue " + d.name + " " + std::string(key));
    return plist::makeString("from the system");
  }
  static std::vector<plist::ValuePtr> copyValues(const PreferencesDomain& d,
                                                 std::span<const std::string_view> keys) {
    calls.push_back("copyValues " + d.name + " " + std::to_string(keys.size()));
    return std::vector<plist::ValuePtr>(keys.size(), plist::makeString("from the system"));
  }
  static bool store(const PreferencesDomain& d, const std::vector<Change>& changes) {
    calls.push_back("store " + d.name + " " + std::to_string(changes.size()));
    return true;
  }
};

TEST(PreferencesBackend, TheSystemStoreServesOnlyTheAccountsOwnHome) {
  const std::string account = accountHomeDirectory();
  if (account.empty()) GTEST_SKIP() << "no home folder in the password database";
  static const PreferencesBackend recording{RecordingStore::copyValue, RecordingStore::copyValues,
                                            RecordingStore::store};
  RecordingStore::calls.clear();
  const std::string_view keys[] = {"a", "b"};
  {
    TempHome home;  // a home of its own: the domain is its file
    PreferencesDomain d =
        openDomain(homeDirectory(), "app", backendForHome(homeDirectory(), &recording));
    EXPECT_EQ(d.backend, &filePreferences());
    EXPECT_EQ(copyValues(d, keys)[0], nullptr);
    setValue(d, "k", plist::makeBool(true));
    EXPECT_TRUE(synchronize(d));
    EXPECT_EQ(access(d.path.c_str(), F_OK), 0);
    EXPECT_TRUE(RecordingStore::calls.empty());

    setenv("HOME", account.c_str(), 1);  // TempHome restores the previous $HOME
    PreferencesDomain system =
        openDomain(homeDirectory(), "app", backendForHome(homeDirectory(), &recording));
    EXPECT_EQ(system.backend, &recording);
    EXPECT_EQ(stringForKey(system, "k"), "from the system");
    EXPECT_EQ(copyValues(system, keys)[1]->string()->text, "from the system");
    setValue(system, "k", plist::makeBool(false));
    EXPECT_TRUE(synchronize(system));
  }
  EXPECT_EQ(RecordingStore::calls,
            (std::vector<std::string>{"copyValue app k", "copyValues app 2", "store app 1"}));
}

}  // namespace
}  // namespace tintdock::prefs
