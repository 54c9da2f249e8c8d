#include "prefs/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/preference_file.h"
#include "testing/testing.h"

namespace tintdock::prefs {
namespace {

namespace fs = std::filesystem;
using tintdock::testing::asUnprivilegedUser;
using tintdock::testing::plistFromJson;
using tintdock::testing::PlistWriter;
using tintdock::testing::python;
using tintdock::testing::readFile;
using tintdock::testing::TempHome;
using tintdock::testing::writeFile;
using tintdock::testing::writePlist;

// A file the main application might have written: every kind of value, in XML.
constexpr const char* kWriteAppFile = R"(
d = {
  'brandTemplateId': 'B5D1A1E2-0000-4000-8000-000000000001',
  'activeTemplateId': 'old-id',
  'colorTemplates': b'[]',
  'windowFrame': {'x': 10, 'y': -3, 'nested': [1, 2.5, True, 'text']},
  'launchCount': 42,
  'bigCount': 2**63 - 1,
  'lastLaunch': datetime.datetime(2024, 5, 6, 7, 8, 9),
  'note': 'caf\u00e9 \U0001F600',
  'flag': False,
}
with open(sys.argv[1], 'wb') as f:
  plistlib.dump(d, f, fmt=plistlib.FMT_XML)
)";

// The file's format and content, as Python's plistlib reads them.
std::string describe(const std::string& path) {
  return python(R"(
with open(sys.argv[1], 'rb') as f:
  data = f.read()
d = plistlib.loads(data)
print('binary' if data.startswith(b'bplist00') else 'xml')
for k in sorted(d):
  print(k, '=', repr(d[k]))
)",
                {path});
}

std::string without(std::string text, const std::string& line) {
  size_t at = text.find(line + "\n");
  if (at != std::string::npos) text.erase(at, line.size() + 1);
  return text;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(Preferences, Paths) {
  TempHome home;
  EXPECT_EQ(preferencesFolder(home.path()), home.path() + "/Library/Preferences");
  EXPECT_EQ(domainPath(home.path(), "com.example.App"),
            home.path() + "/Library/Preferences/com.example.App.plist");
  PreferencesDomain d = openDomain(home.path(), "com.example.App", filePreferences());
  EXPECT_EQ(d.path, domainPath(home.path(), "com.example.App"));
  EXPECT_TRUE(d.pending.empty());
}

TEST(Preferences, PathsUnderAGivenHome) {
  struct Case {
    const char* home;
    const char* domainFile;
    const char* containerFile;
  } cases[] = {
      {"/home/u", "/home/u/Library/Preferences/d.plist",
       "/home/u/Library/Containers/d/Data/Library/Preferences/d.plist"},
      {"/home/u/", "/home/u/Library/Preferences/d.plist",
       "/home/u/Library/Containers/d/Data/Library/Preferences/d.plist"},
      {"/", "/Library/Preferences/d.plist",
       "/Library/Containers/d/Data/Library/Preferences/d.plist"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domainPath(c.home, "d"), c.domainFile) << c.home;
    EXPECT_EQ(containerDomainPath(c.home, "d"), c.containerFile) << c.home;
  }
}

TEST(LoadDictionary, Statuses) {
  TempHome home;
  const std::string h = home.path();
  python(kWriteAppFile, {h + "/xml.plist"});
  writePlist(h + "/binary.plist", *plistFromJson({{"a", 1}}), PlistWriter::PythonBinary);
  writePlist(h + "/array.plist", *plistFromJson({1, 2}), PlistWriter::PythonXml);
  writeFile(h + "/garbage.plist", "not a property list");
  writeFile(h + "/empty.plist", "");
  fs::create_directory(h + "/folder.plist");
  // Valid property lists this reader does not take: never to be treated as damaged.
  writeFile(h + "/encoding.plist",
            "<?xml version=\"1.0\" encoding=\"x-mac-japanese\"?><plist><dict/></plist>");
  {
    std::string deep = "<plist><dict><key>deep</key>";
    for (size_t i = 0; i < plist::Limits{}.maxDepth; ++i) deep += "<array>";
    for (size_t i = 0; i < plist::Limits{}.maxDepth; ++i) deep += "</array>";
    writeFile(h + "/deep.plist", deep + "</dict></plist>");
  }

  struct Case {
    std::string name;
    files::ReadStatus status;
  };
  const Case cases[] = {
      {"xml.plist", files::ReadStatus::Ok},
      {"binary.plist", files::ReadStatus::Ok},
      {"missing.plist", files::ReadStatus::Missing},
      {"array.plist", files::ReadStatus::Damaged},
      {"garbage.plist", files::ReadStatus::Damaged},
      {"empty.plist", files::ReadStatus::Damaged},
      {"folder.plist", files::ReadStatus::Unreadable},
      {"encoding.plist", files::ReadStatus::Unreadable},
      {"deep.plist", files::ReadStatus::Unreadable},
  };
  for (const Case& c : cases) {
    Loaded loaded = tintdock::testing::loadDictionary(h + "/" + c.name);
    EXPECT_EQ(loaded.status, c.status) << c.name;
    EXPECT_EQ(loaded.root != nullptr, c.status == files::ReadStatus::Ok) << c.name;
    if (loaded.root) {
      EXPECT_TRUE(loaded.root->isDictionary()) << c.name;
    }
  }
  Loaded xml = tintdock::testing::loadDictionary(h + "/xml.plist");
  ASSERT_TRUE(xml.root);
  ASSERT_TRUE(xml.root->find("brandTemplateId"));
  EXPECT_EQ(xml.root->find("brandTemplateId")->string()->text,
            "B5D1A1E2-0000-4000-8000-000000000001");
}

TEST(UpdateFile, KeepsOtherKeysAndRewritesXmlAsBinary) {
  TempHome home;
  const std::string path = home.preferencesFile("app.plist");
  python(kWriteAppFile, {path});
  const std::string before = describe(path);
  ASSERT_EQ(before.rfind("xml\n", 0), 0u);

  files::WriteResult w =
      updateFile(path, {{"colorTemplates", plist::makeData("[{\"id\":1}]")},
                        {"activeTemplateId", plist::makeString("new-id")},
                        {"colorLastModified", plist::makeReal(1715000000123.5)}});
  ASSERT_TRUE(w.ok) << w.error;

  std::string after = describe(path);
  EXPECT_EQ(after.rfind("binary\n", 0), 0u) << after;
  EXPECT_NE(after.find("activeTemplateId = 'new-id'\n"), std::string::npos) << after;
  EXPECT_NE(after.find("colorTemplates = b'[{\"id\":1}]'\n"), std::string::npos) << after;
  EXPECT_NE(after.find("colorLastModified = 1715000000123.5\n"), std::string::npos) << after;
  // Everything else is exactly as it was.
  std::string expected =
      without(without(before, "activeTemplateId = 'old-id'"), "colorTemplates = b'[]'");
  std::string got = without(
      without(without(after, "activeTemplateId = 'new-id'"), "colorTemplates = b'[{\"id\":1}]'"),
      "colorLastModified = 1715000000123.5");
  EXPECT_EQ(got.substr(got.find('\n')), expected.substr(expected.find('\n')));
}

TEST(UpdateFile, LaterChangeOfSameKeyWinsAndNullRemoves) {
  TempHome home;
  const std::string path = home.preferencesFile("app.plist");
  writePlist(path, *plistFromJson({{"keep", 1}, {"drop", 2}}), PlistWriter::PythonXml);
  ASSERT_TRUE(updateFile(path, {{"k", plist::makeString("first")},
                                {"k", plist::makeString("second")},
                                {"drop", nullptr}})
                  .ok);
  EXPECT_EQ(describe(path), "binary\nk = 'second'\nkeep = 1\n");
}

TEST(UpdateFile, MissingOrDamagedFileIsReplacedWithNewKeysOnly) {
  TempHome home;
  const std::string garbage = home.preferencesFile("garbage.plist");
  const std::string array = home.preferencesFile("array.plist");
  const std::string missing = home.preferencesFile("missing.plist");
  writeFile(garbage, "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
  writePlist(array, *plistFromJson(nlohmann::json::array({"x"})), PlistWriter::PythonXml);
  for (const std::string& path : {garbage, array, missing}) {
    files::WriteResult w = updateFile(path, {{"activeTemplateId", plist::makeString("id")}});
    ASSERT_TRUE(w.ok) << path << ": " << w.error;
    EXPECT_EQ(describe(path), "binary\nactiveTemplateId = 'id'\n") << path;
  }
  EXPECT_EQ(modeOf(missing), 0600u);
}

TEST(UpdateFile, ExistingModeIsKept) {
  TempHome home;
  const std::string path = home.preferencesFile("app.plist");
  writePlist(path, *plistFromJson({{"a", 1}}), PlistWriter::PythonXml);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(updateFile(path, {{"b", plist::makeBool(true)}}).ok);
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(describe(path), "binary\na = 1\nb = True\n");
}

TEST(UpdateFile, MissingFolderIsAFailure) {
  TempHome home;
  files::WriteResult w =
      updateFile(home.path() + "/Library/Preferences/app.plist", {{"a", plist::makeBool(true)}});
  EXPECT_FALSE(w.ok);
  EXPECT_FALSE(w.error.empty());
}

TEST(UpdateFile, FolderInPlaceOfFileIsNeverReplaced) {
  TempHome home;
  const std::string path = home.preferencesFile("app.plist");
  fs::create_directory(path);
  writeFile(path + "/inside", "x");
  files::WriteResult w = updateFile(path, {{"a", plist::makeBool(true)}});
  EXPECT_FALSE(w.ok);
  EXPECT_FALSE(w.error.empty());
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(readFile(path + "/inside"), "x");
}

TEST(UpdateFile, UnreadableFileIsNeverReplaced) {
  TempHome home;
  const std::string folder = home.path() + "/Library/Preferences";
  const std::string path = home.preferencesFile("app.plist");
  python(kWriteAppFile, {path});
  const std::string before = readFile(path);
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // Root reads any file, so the update runs in a child as an unprivileged user who may write
  // the folder but not read the file.
  for (const std::string& p : {home.path(), home.path() + "/Library", folder}) {
    ASSERT_EQ(chmod(p.c_str(), 0777), 0);
  }
  tintdock::testing::UnprivilegedRun run = asUnprivilegedUser([&](std::string&) {
    Loaded loaded = tintdock::testing::loadDictionary(path);
    files::WriteResult w = updateFile(path, {{"activeTemplateId", plist::makeString("new")}});
    PreferencesDomain domain{path, {}, {}};
    setValue(domain, "activeTemplateId", plist::makeString("new"));
    bool synced = synchronize(domain);
    return loaded.status == files::ReadStatus::Unreadable && !w.ok && !w.error.empty() && !synced &&
                   domain.pending.size() == 1
               ? 0
               : 1;
  });
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

// A valid file beyond the reader, binary (so the one-key rewrite is tried first) or XML: the
// update refuses and says why, and the file stays byte for byte.
TEST(UpdateFile, FileBeyondTheReaderIsNeverReplaced) {
  TempHome home;
  const std::string path = home.preferencesFile("app.plist");
  plist::ValuePtr deep = plistFromJson(nlohmann::json::array());
  for (size_t i = 0; i < plist::Limits{}.maxDepth; ++i) {
    deep = std::make_shared<plist::Value>(plist::Value{plist::Array{deep}});
  }
  plist::Dictionary dict;
  plist::setValue(dict, "deep", deep);
  plist::Limits roomy;
  roomy.maxDepth = 2 * plist::Limits{}.maxDepth;
  const std::string files[] = {
      plist::writeBinary(plist::Value{std::move(dict)}, roomy).value(),
      "<?xml version=\"1.0\" encoding=\"x-mac-japanese\"?><plist><dict/></plist>",
  };
  for (const std::string& bytes : files) {
    writeFile(path, bytes);
    files::WriteResult w = updateFile(path, {{"activeTemplateId", plist::makeString("new")}});
    EXPECT_FALSE(w.ok);
    EXPECT_NE(w.error.find("beyond"), std::string::npos) << w.error;
    EXPECT_EQ(readFile(path), bytes);
  }
}

TEST(PreferencesDomain, PendingValuesAreVisibleBeforeSynchronize) {
  TempHome home;
  PreferencesDomain d = openDomain(home.path(), "com.example.App", filePreferences());
  setValue(d, "name", plist::makeString("first"));
  setValue(d, "name", plist::makeString("second"));
  setValue(d, "blob", plist::makeData(std::string("\0\x01", 2)));
  EXPECT_EQ(d.pending.size(), 2u);
  EXPECT_EQ(stringForKey(d, "name"), "second");
  EXPECT_EQ(dataForKey(d, "blob"), std::string("\0\x01", 2));
  EXPECT_FALSE(fs::exists(d.path));
  EXPECT_FALSE(fs::exists(preferencesFolder(home.path())));

  ASSERT_TRUE(synchronize(d));  // creates the folder
  EXPECT_TRUE(d.pending.empty());
  EXPECT_EQ(modeOf(d.path), 0600u);
  EXPECT_EQ(describe(d.path), "binary\nblob = b'\\x00\\x01'\nname = 'second'\n");
  // Read back from the file, by a fresh handle.
  PreferencesDomain fresh = openDomain(home.path(), "com.example.App", filePreferences());
  EXPECT_EQ(stringForKey(fresh, "name"), "second");
}

TEST(PreferencesDomain, ReadsTheFileAfreshEachTime) {
  TempHome home;
  PreferencesDomain d = openDomain(home.path(), "app", filePreferences());
  EXPECT_EQ(stringForKey(d, "k"), std::nullopt);
  writePlist(home.preferencesFile("app.plist"), *plistFromJson({{"k", "one"}}),
             PlistWriter::PythonXml);
  EXPECT_EQ(stringForKey(d, "k"), "one");
  writePlist(home.preferencesFile("app.plist"), *plistFromJson({{"k", "two"}}),
             PlistWriter::PythonBinary);
  EXPECT_EQ(stringForKey(d, "k"), "two");
}

TEST(PreferencesDomain, TypedReads) {
  TempHome home;
  python(R"(plistlib.dump({'data': b'bytes', 'text': 'words', 'int': 7, 'real': 2.5,
  'yes': True, 'no': False, 'zero': 0, 'date': datetime.datetime(2020, 1, 1)},
  open(sys.argv[1], 'wb')))",
         {home.preferencesFile("app.plist")});
  PreferencesDomain d = openDomain(home.path(), "app", filePreferences());
  EXPECT_EQ(dataForKey(d, "data"), "bytes");
  EXPECT_EQ(dataForKey(d, "text"), std::nullopt);  // a string is not data
  EXPECT_EQ(dataForKey(d, "absent"), std::nullopt);
  EXPECT_EQ(stringForKey(d, "text"), "words");
  EXPECT_EQ(stringForKey(d, "data"), std::nullopt);
  EXPECT_EQ(stringForKey(d, "int"), std::nullopt);
  EXPECT_EQ(doubleForKey(d, "int"), 7.0);
  EXPECT_EQ(doubleForKey(d, "real"), 2.5);
  EXPECT_EQ(doubleForKey(d, "text"), 0.0);
  EXPECT_EQ(doubleForKey(d, "date"), 0.0);
  EXPECT_EQ(doubleForKey(d, "absent"), 0.0);
  EXPECT_TRUE(boolForKey(d, "yes"));
  EXPECT_FALSE(boolForKey(d, "no"));
  EXPECT_TRUE(boolForKey(d, "int"));
  EXPECT_FALSE(boolForKey(d, "zero"));
  EXPECT_FALSE(boolForKey(d, "text"));
  EXPECT_FALSE(boolForKey(d, "absent"));
  ASSERT_TRUE(copyValue(d, "date"));
  EXPECT_EQ(copyValue(d, "absent"), nullptr);
}

TEST(PreferencesDomain, DamagedOrMissingFileReadsAsEmpty) {
  TempHome home;
  writeFile(home.preferencesFile("app.plist"), std::string("\x00\x01garbage", 9));
  PreferencesDomain d = openDomain(home.path(), "app", filePreferences());
  EXPECT_EQ(copyValue(d, "k"), nullptr);
  EXPECT_EQ(copyValue(openDomain(home.path(), "missing", filePreferences()), "k"), nullptr);
}

TEST(PreferencesDomain, CopyValuesGivesEachKeyInOrderWithPendingValuesOnTop) {
  TempHome home;
  writePlist(home.preferencesFile("app.plist"),
             *plistFromJson({{"a", "stored a"}, {"b", "stored b"}, {"other", "x"}}),
             PlistWriter::PythonBinary);
  PreferencesDomain d = openDomain(home.path(), "app", filePreferences());
  setValue(d, "b", plist::makeString("pending b"));
  setValue(d, "c", plist::makeString("pending c"));
  setValue(d, "a", nullptr);  // removed, not yet synchronised

  const std::string_view keys[] = {"b", "absent", "a", "c", "b"};
  std::vector<plist::ValuePtr> values = copyValues(d, keys);
  ASSERT_EQ(values.size(), std::size(keys));
  EXPECT_EQ(values[0]->string()->text, "pending b");
  EXPECT_EQ(values[1], nullptr);
  EXPECT_EQ(values[2], nullptr);
  EXPECT_EQ(values[3]->string()->text, "pending c");
  EXPECT_EQ(values[4]->string()->text, "pending b");

  PreferencesDomain fresh = openDomain(home.path(), "app", filePreferences());
  values = copyValues(fresh, keys);
  EXPECT_EQ(values[0]->string()->text, "stored b");
  EXPECT_EQ(values[2]->string()->text, "stored a");
  EXPECT_EQ(values[3], nullptr);

  writeFile(home.preferencesFile("app.plist"), "not a property list");
  for (const plist::ValuePtr& value : copyValues(fresh, keys)) EXPECT_EQ(value, nullptr);
}

TEST(PreferencesDomain, SynchronizeWithNothingPendingWritesNothing) {
  TempHome home;
  PreferencesDomain d = openDomain(home.path(), "app", filePreferences());
  EXPECT_TRUE(synchronize(d));
  EXPECT_FALSE(fs::exists(preferencesFolder(home.path())));
}

TEST(PreferencesDomain, FailedSynchronizeKeepsPending) {
  TempHome home;
  writeFile(home.path() + "/Library", "a file where the folder should be");
  PreferencesDomain d = openDomain(home.path(), "app", filePreferences());
  setValue(d, "k", plist::makeReal(1));
  EXPECT_FALSE(synchronize(d));
  EXPECT_EQ(d.pending.size(), 1u);
  EXPECT_EQ(doubleForKey(d, "k"), 1.0);
}

}  // namespace
}  // namespace tintdock::prefs
