#include "browser-host/preference_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/home.h"
#include "plist/plist.h"
#include "testing/testing.h"

namespace tintdock::browser {
namespace {

using tintdock::testing::TempHome;

constexpr const char* kDomain = "com.example.TintdockTest";

constexpr const char* kRedTemplate =
    R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Brand","colors":[)"
    R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"Red","hex":"#FF0000"}]}])";
constexpr const char* kBlueTemplate =
    R"([{"id":"16fd2706-8baf-433b-82eb-8c7fada847da","name":"Sea","colors":[)"
    R"({"id":"886313e1-3b8a-5372-9b90-0c9aee199e5d","name":"Blue","hex":"00F","isLocked":true}]}])";

plist::ValuePtr integer(long long v) {
  return std::make_shared<plist::Value>(plist::Value{plist::Integer{v}});
}

// A preference dictionary built from (key, value) pairs; written as a binary property list.
using Entries = std::vector<std::pair<std::string, plist::ValuePtr>>;

void writePlist(const std::string& path, const Entries& entries) {
  plist::Dictionary dict;
  for (const auto& [key, value] : entries) plist::setValue(dict, key, value);
  tintdock::testing::writePlist(path, std::move(dict));
}

// Marks which file a dictionary came from: a key the host reads, so that the chosen dictionary
// holds it.
constexpr const char* kWhich = kActiveTemplateIdKey;

class PreferenceFilesTest : public ::testing::Test {
 protected:
  PreferenceFiles makeStore() {
    return makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences(),
                               [this](std::string_view line) {
                                 std::lock_guard lock(mutex_);
                                 lines_.emplace_back(line);
                               });
  }
  std::string sandboxPath() const {
    return home_.path() + "/Library/Containers/" + kDomain + "/Data/Library/Preferences/" +
           kDomain + ".plist";
  }
  std::string regularPath() const {
    return home_.path() + "/Library/Preferences/" + kDomain + ".plist";
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  TempHome home_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(PreferenceFilesTest, PathsComeFromHomeAndContainerIsTestedOnce) {
  PreferenceFiles before = makeStore();
  EXPECT_EQ(before.appDomain, kDomain);
  EXPECT_EQ(before.regularPlistPath, regularPath());
  EXPECT_EQ(before.sandboxPlistPath, sandboxPath());
  EXPECT_FALSE(before.sandboxPlistExists);

  // A container file created while a host runs is not seen by that host.
  writePlist(sandboxPath(), {{kWhich, plist::makeString("sandbox")},
                             {kColorLastModifiedKey, plist::makeReal(10)}});
  writePlist(regularPath(),
             {{kWhich, plist::makeString("regular")}, {kColorLastModifiedKey, plist::makeReal(5)}});
  EXPECT_FALSE(before.sandboxPlistExists);
  EXPECT_EQ(readPreferencesPlist(before)->find(kWhich)->string()->text, "regular");

  PreferenceFiles after = makeStore();
  EXPECT_TRUE(after.sandboxPlistExists);
  EXPECT_EQ(readPreferencesPlist(after)->find(kWhich)->string()->text, "sandbox");
}

// What one candidate file holds for the choice.
enum class File { Absent, NoTime, Damaged, NotDictionary };
struct CandidateFile {
  File kind = File::Absent;
  std::optional<plist::ValuePtr> time;  // colorLastModified, when the file holds one
};
CandidateFile absent() { return {File::Absent, std::nullopt}; }
CandidateFile noTime() { return {File::NoTime, std::nullopt}; }
CandidateFile damaged() { return {File::Damaged, std::nullopt}; }
CandidateFile topLevelArray() { return {File::NotDictionary, std::nullopt}; }
CandidateFile at(double t) { return {File::NoTime, plist::makeReal(t)}; }
CandidateFile atValue(plist::ValuePtr v) { return {File::NoTime, std::move(v)}; }

struct ChoiceCase {
  const char* name;
  CandidateFile sandbox;
  CandidateFile regular;
  const char* expected;    // "sandbox", "regular" or "" (none)
  const char* diagnostic;  // expected line, "" for none
};

void writeCandidate(const std::string& path, const char* which, const CandidateFile& file) {
  switch (file.kind) {
    case File::Absent:
      return;
    case File::Damaged:
      tintdock::testing::writeFile(path, "this is not a property list");
      return;
    case File::NotDictionary: {
      auto bytes = plist::writeBinary(
          plist::Value{plist::Array{plist::makeString(which), plist::makeReal(99)}});
      ASSERT_TRUE(bytes);
      tintdock::testing::writeFile(path, *bytes);
      return;
    }
    case File::NoTime: {
      Entries entries{{kWhich, plist::makeString(which)}};
      if (file.time) entries.emplace_back(kColorLastModifiedKey, *file.time);
      writePlist(path, entries);
      return;
    }
  }
}

TEST_F(PreferenceFilesTest, ChoosesTheNewerFileByTheReadingRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ChoiceCase cases[] = {
      {"regular only, positive time", absent(), at(5), "regular",
       "Using regular plist (timestamp: 5)"},
      {"container newer", at(10), at(5), "sandbox", "Using sandbox plist (timestamp: 10)"},
      {"container older", at(3), at(5), "regular", "Using regular plist (timestamp: 5)"},
      {"equal positive times pick regular", at(5), at(5), "regular",
       "Using regular plist (timestamp: 5)"},
      {"neither has a time: container preferred", noTime(), noTime(), "sandbox", ""},
      {"container only, no time", noTime(), absent(), "sandbox", ""},
      {"regular only, no time", absent(), noTime(), "regular", ""},
      {"container damaged, regular without time", damaged(), noTime(), "regular", ""},
      {"container not a dictionary", topLevelArray(), noTime(), "regular", ""},
      {"regular damaged, container with time", at(7), damaged(), "sandbox",
       "Using sandbox plist (timestamp: 7)"},
      {"regular damaged, container without time", noTime(), damaged(), "sandbox", ""},
      {"nothing readable", damaged(), damaged(), "", ""},
      {"integer time in the container", atValue(integer(10)), at(9.5), "sandbox",
       "Using sandbox plist (timestamp: 10)"},
      {"time stored as text counts as none", atValue(plist::makeString("99")), at(5), "regular",
       "Using regular plist (timestamp: 5)"},
      {"NaN container time never wins", at(nan), at(5), "regular",
       "Using regular plist (timestamp: 5)"},
      {"NaN regular time, container 0", at(0), at(nan), "sandbox", ""},
      {"negative regular time", noTime(), at(-5), "sandbox", "Using sandbox plist (timestamp: 0)"},
      {"fractional times", at(1700000000000.25), at(1700000000000.0), "sandbox",
       "Using sandbox plist (timestamp: 1700000000000.25)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;  // a fresh home per case
    const std::string dom = kDomain;
    writeCandidate(
        home.path() + "/Library/Containers/" + dom + "/Data/Library/Preferences/" + dom + ".plist",
        "sandbox", c.sandbox);
    writeCandidate(home.path() + "/Library/Preferences/" + dom + ".plist", "regular", c.regular);
    std::vector<std::string> seen;
    PreferenceFiles store =
        makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences(),
                            [&](std::string_view line) { seen.emplace_back(line); });
    plist::ValuePtr chosen = readPreferencesPlist(store);
    if (*c.expected == '\0') {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      ASSERT_NE(chosen->find(kWhich), nullptr);
      EXPECT_EQ(chosen->find(kWhich)->string()->text, c.expected);
    }
    if (*c.diagnostic == '\0') {
      EXPECT_TRUE(seen.empty()) << seen.front();
    } else {
      EXPECT_EQ(seen, std::vector<std::string>{c.diagnostic});
    }
  }
}

TEST_F(PreferenceFilesTest, ReadPlistTimestamp) {
  const std::string path = home_.preferencesFile("t.plist");
  EXPECT_EQ(readPlistTimestamp(path), 0) << "missing file";

  tintdock::testing::writeFile(path, "garbage");
  EXPECT_EQ(readPlistTimestamp(path), 0) << "not a property list";

  writePlist(path, {{kColorLastModifiedKey, plist::makeReal(1234.5)}});
  EXPECT_EQ(readPlistTimestamp(path), 1234.5);

  writePlist(path, {{kColorLastModifiedKey, integer(42)}});
  EXPECT_EQ(readPlistTimestamp(path), 42);

  writePlist(path, {{kColorLastModifiedKey, plist::makeString("42")}});
  EXPECT_EQ(readPlistTimestamp(path), 0) << "text is not a number";

  writePlist(path, {{"other", plist::makeReal(42)}});
  EXPECT_EQ(readPlistTimestamp(path), 0) << "no such key";

  // The main application may save XML; both forms are read.
  tintdock::testing::writeFile(
      path,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict><key>colorLastModified</key><real>1700000000123.5</real>"
      "</dict></plist>\n");
  EXPECT_EQ(readPlistTimestamp(path), 1700000000123.5);
}

std::vector<std::string> names(const std::vector<model::ColorTemplate>& templates) {
  std::vector<std::string> out;
  for (const auto& t : templates) out.push_back(t.name);
  return out;
}

TEST_F(PreferenceFilesTest, AllThreeValuesComeFromTheChosenFile) {
  writePlist(regularPath(), {{kColorTemplatesKey, plist::makeData(kRedTemplate)},
                             {kActiveTemplateIdKey, plist::makeString("active-id")},
                             {kColorLastModifiedKey, plist::makeReal(1000)}});
  PreferenceFiles store = makeStore();
  PreferencesSnapshot snapshot(store);
  auto templates = snapshot.loadTemplates();
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0].name, "Brand");
  ASSERT_EQ(templates[0].colors.size(), 1u);
  EXPECT_EQ(templates[0].colors[0].hex, "#FF0000");
  EXPECT_EQ(snapshot.loadActiveTemplateId(), "active-id");
  EXPECT_EQ(snapshot.loadLastModified(), 1000);
  // One choice for the three values; each snapshot chooses afresh.
  EXPECT_EQ(lines(), std::vector<std::string>(1, "Using regular plist (timestamp: 1000)"));
  EXPECT_EQ(PreferencesSnapshot(store).loadLastModified(), 1000);
  EXPECT_EQ(lines(), std::vector<std::string>(2, "Using regular plist (timestamp: 1000)"));
}

TEST_F(PreferenceFilesTest, EachValueFallsBackToTheAppDomainWhenTheChosenFileLacksIt) {
  // The container copy is newer and chosen; the app domain's own file (the regular one) is
  // what the fallback reads.
  writePlist(sandboxPath(), {{kColorTemplatesKey, plist::makeString(kRedTemplate)},
                             {kActiveTemplateIdKey, integer(7)},
                             {kColorLastModifiedKey, plist::makeReal(2000)}});
  writePlist(regularPath(), {{kColorTemplatesKey, plist::makeData(kBlueTemplate)},
                             {kActiveTemplateIdKey, plist::makeString("from-defaults")},
                             {kColorLastModifiedKey, plist::makeReal(1000)}});
  PreferenceFiles store = makeStore();
  PreferencesSnapshot snapshot(store);
  EXPECT_EQ(names(snapshot.loadTemplates()), std::vector<std::string>{"Sea"})
      << "colorTemplates held as text is not used";
  EXPECT_EQ(snapshot.loadActiveTemplateId(), "from-defaults") << "a number is not an id";
  EXPECT_EQ(snapshot.loadLastModified(), 2000);
}

TEST_F(PreferenceFilesTest, TemplatesThatCannotBeDecodedFallBackThenEndEmpty) {
  // One bad colour anywhere makes the chosen copy unreadable.
  const std::string bad =
      R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Brand","colors":[)"
      R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"Red"}]}])";
  writePlist(sandboxPath(), {{kColorTemplatesKey, plist::makeData(bad)},
                             {kColorLastModifiedKey, plist::makeReal(2000)}});
  writePlist(regularPath(), {{kColorTemplatesKey, plist::makeData(kBlueTemplate)},
                             {kColorLastModifiedKey, plist::makeReal(1000)}});
  EXPECT_EQ(names(PreferencesSnapshot(makeStore()).loadTemplates()),
            std::vector<std::string>{"Sea"});

  writePlist(regularPath(), {{kColorTemplatesKey, plist::makeData("{not json")}});
  EXPECT_TRUE(PreferencesSnapshot(makeStore()).loadTemplates().empty());
}

TEST_F(PreferenceFilesTest, AStoredEmptyListIsAnAnswerAndDoesNotFallBack) {
  writePlist(sandboxPath(), {{kColorTemplatesKey, plist::makeData("[]")},
                             {kColorLastModifiedKey, plist::makeReal(2000)}});
  writePlist(regularPath(), {{kColorTemplatesKey, plist::makeData(kBlueTemplate)}});
  EXPECT_TRUE(PreferencesSnapshot(makeStore()).loadTemplates().empty());
}

TEST_F(PreferenceFilesTest, TemplatesFromTheChosenFileAndActiveIdFromTheAppDomain) {
  writePlist(sandboxPath(), {{kColorTemplatesKey, plist::makeData(kRedTemplate)},
                             {kColorLastModifiedKey, plist::makeReal(2000)}});
  writePlist(regularPath(), {{kColorTemplatesKey, plist::makeData(kBlueTemplate)},
                             {kActiveTemplateIdKey, plist::makeString("regular-active")}});
  PreferenceFiles store = makeStore();
  PreferencesSnapshot snapshot(store);
  EXPECT_EQ(names(snapshot.loadTemplates()), std::vector<std::string>{"Brand"});
  EXPECT_EQ(snapshot.loadActiveTemplateId(), "regular-active");
}

TEST_F(PreferenceFilesTest, NothingAnywhereGivesEmptyValues) {
  PreferenceFiles store = makeStore();
  PreferencesSnapshot snapshot(store);
  EXPECT_TRUE(snapshot.loadTemplates().empty());
  EXPECT_EQ(snapshot.loadActiveTemplateId(), std::nullopt);
  EXPECT_EQ(snapshot.loadLastModified(), 0);
  EXPECT_TRUE(lines().empty());
  // Reading never creates or repairs a file.
  EXPECT_FALSE(std::filesystem::exists(regularPath()));
}

TEST_F(PreferenceFilesTest, DamagedRegularFileIsLeftAlone) {
  tintdock::testing::writeFile(regularPath(), "not a plist");
  PreferenceFiles store = makeStore();
  PreferencesSnapshot snapshot(store);
  EXPECT_TRUE(snapshot.loadTemplates().empty());
  EXPECT_EQ(snapshot.loadActiveTemplateId(), std::nullopt);
  EXPECT_EQ(snapshot.loadLastModified(), 0);
  EXPECT_EQ(tintdock::testing::readFile(regularPath()), "not a plist");
}

TEST_F(PreferenceFilesTest, IntegerTimeAndUntouchedActiveIdText) {
  writePlist(regularPath(), {{kActiveTemplateIdKey, plist::makeString("not a uuid at all")},
                             {kColorLastModifiedKey, integer(1700000000000)}});
  PreferenceFiles store = makeStore();
  PreferencesSnapshot snapshot(store);
  EXPECT_EQ(snapshot.loadLastModified(), 1700000000000.0);
  EXPECT_EQ(snapshot.loadActiveTemplateId(), "not a uuid at all");
}

TEST(DecimalText, WholeNumbersWithoutFraction) {
  EXPECT_EQ(decimalText(0), "0");
  EXPECT_EQ(decimalText(1700000000000), "1700000000000");
  EXPECT_EQ(decimalText(12.5), "12.5");
  EXPECT_EQ(decimalText(-3), "-3");
}

}  // namespace
}  // namespace tintdock::browser
