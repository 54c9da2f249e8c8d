#include "browser-host/template_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/home.h"
#include "plist/plist.h"
#include "prefs/preferences.h"
#include "testing/browser_trees.h"
#include "testing/preference_file.h"
#include "testing/testing.h"

namespace tintdock::browser {
namespace {

namespace fs = std::filesystem;
using model::Json;
using tintdock::testing::TempHome;

constexpr const char* kDomain = "com.example.TintdockUpdateTest";
constexpr const char* kIdA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kIdB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

Json color(const std::string& name, const std::string& hex = "#FF0000") {
  return {{"id", kIdB}, {"name", name}, {"hex", hex}};
}

Json tmpl(const std::string& name, Json colors = Json::array()) {
  return {{"id", kIdA}, {"name", name}, {"colors", std::move(colors)}};
}

Json with(Json object, const char* key, Json value) {
  object[key] = std::move(value);
  return object;
}

Json repeat(const Json& value, size_t count) {
  Json list = Json::array();
  for (size_t i = 0; i < count; ++i) list.push_back(value);
  return list;
}

std::string repeat(const std::string& text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

std::string readBytes(const std::string& path) { return tintdock::testing::readFile(path); }

// What a preference file holds, read by our own reader.
struct Stored {
  bool exists = false;
  plist::ValuePtr root;

  const plist::Value* get(const char* key) const { return root ? root->find(key) : nullptr; }
  std::optional<std::vector<model::ColorTemplate>> templates() const {
    const plist::Value* v = get(kColorTemplatesKey);
    if (!v || !v->data()) return std::nullopt;
    return model::decodeTemplates(v->data()->bytes);
  }
  std::optional<std::string> active() const {
    const plist::Value* v = get(kActiveTemplateIdKey);
    if (!v || !v->string()) return std::nullopt;
    return v->string()->text;
  }
  std::optional<double> lastModified() const {
    const plist::Value* v = get(kColorLastModifiedKey);
    return v ? v->number() : std::nullopt;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> names;
    if (root && root->dictionary()) {
      for (const auto& [key, value] : *root->dictionary()) names.push_back(key.text);
    }
    return names;
  }
};

Stored readStored(const std::string& path) {
  prefs::Loaded loaded = tintdock::testing::loadDictionary(path);
  return {loaded.status != files::ReadStatus::Missing, loaded.root};
}

void writeDictionary(const std::string& path, plist::Dictionary entries) {
  tintdock::testing::writePlist(path, std::move(entries));
}

plist::Dictionary withTime(std::optional<double> time, const std::string& marker) {
  plist::Dictionary dict;
  plist::setValue(dict, "marker", plist::makeString(marker));
  if (time) plist::setValue(dict, kColorLastModifiedKey, plist::makeReal(*time));
  return dict;
}

class TemplateUpdateTest : public ::testing::Test {
 protected:
  PreferenceFiles store() {
    return makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences(),
                               [this](std::string_view line) { log_.emplace_back(line); });
  }
  std::string regularPath() const {
    return home_.path() + "/Library/Preferences/" + kDomain + ".plist";
  }
  std::string sandboxPath() const {
    return home_.path() + "/Library/Containers/" + kDomain + "/Data/Library/Preferences/" +
           kDomain + ".plist";
  }
  bool logged(const std::string& line) const {
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }
  bool loggedPrefix(const std::string& prefix) const {
    for (const auto& line : log_) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Runs setColors on `templates` and returns what the regular file then holds.
  Stored save(const Json& templates, std::optional<std::string> active = "active",
              double lastModified = 1234.5) {
    setColors(store(), templates, active, lastModified);
    return readStored(regularPath());
  }

  TempHome home_;
  std::vector<std::string> log_;
};

// ---- Checks of the incoming list ----

TEST(HexPattern, Table) {
  struct Case {
    const char* hex;
    bool ok;
  };
  const Case cases[] = {
      {"abc", true},
      {"#abc", true},
      {"#ABCDE", true},
      {"12345", true},
      {"#aBc1234", true},
      {"1234567", true},
      {"#12345678", true},
      {"FfFfFfFf", true},
      {"", false},
      {"#", false},
      {"ab", false},
      {"#ab", false},
      {"123456789", false},
      {"#123456789", false},
      {"#GGG", false},
      {"12345g", false},
      {" #fff", false},
      {"#fff ", false},
      {"# fff", false},
      {"##fff", false},
      {"#fff\n", false},
      {"fff#", false},
      {"#f-f-f", false},
      {"\xEF\xBC\xA6\xEF\xBC\xA6\xEF\xBC\xA6", false},  // full-width F F F
      {"\xD9\xA1\xD9\xA2\xD9\xA3", false},              // Arabic-Indic digits
      {"0x123", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesHexPattern(c.hex), c.ok) << '"' << c.hex << '"';
}

TEST_F(TemplateUpdateTest, TemplateLimitIsInclusiveAndRefusalWritesNothing) {
  Stored stored = save(repeat(tmpl("T", Json::array({color("c")})), maxTemplates));
  ASSERT_TRUE(stored.templates());
  EXPECT_EQ(stored.templates()->size(), 500u);
  EXPECT_TRUE(logged("Saved 500 templates directly to plist file at " + regularPath()));

  const std::string before = readBytes(regularPath());
  log_.clear();
  setColors(store(), repeat(tmpl("T"), maxTemplates + 1), "other", 9999);
  EXPECT_EQ(log_, std::vector<std::string>{"setColors rejected: too many templates (501)"});
  EXPECT_EQ(readBytes(regularPath()), before);
}

TEST_F(TemplateUpdateTest, ColourLimitDropsOnlyThatTemplate) {
  Json input = Json::array({
      tmpl("  Exactly  ", repeat(color("c"), maxColorsPerTemplate)),
      tmpl(" Too many\n", repeat(color("c"), maxColorsPerTemplate + 1)),
      {{"id", "not a uuid"}, {"name", "No id"}, {"colors", repeat(color("c"), 201)}},
      tmpl("After"),
  });
  Stored stored = save(input);
  auto templates = stored.templates();
  ASSERT_TRUE(templates);
  ASSERT_EQ(templates->size(), 2u);
  EXPECT_EQ((*templates)[0].name, "Exactly");
  EXPECT_EQ((*templates)[0].colors.size(), 200u);
  EXPECT_EQ((*templates)[1].name, "After");
  // The trimmed name in the diagnostic, an em dash, and no line for the template without an id.
  EXPECT_TRUE(logged("setColors: skipping template 'Too many' \xE2\x80\x94 too many colors (201)"));
  EXPECT_FALSE(loggedPrefix("setColors: skipping template 'No id'"));
}

// How one template from the extension is stored: its name cleaned, its colours checked.
TEST_F(TemplateUpdateTest, ConversionTable) {
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91"
      "\xA7";                                                   // man ZWJ woman ZWJ girl
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // regional indicators F R
  const std::string accented = "e\xCC\x81";                     // e + combining acute
  struct Case {
    const char* what;
    Json input;
    std::optional<model::ColorTemplate> expected;  // nothing: the template is dropped
  };
  auto id = [](const char* text) { return *model::parseUuid(text); };
  auto one = [&](const std::string& name, std::vector<model::ColorItem> colors = {}) {
    return model::ColorTemplate{id(kIdA), name, std::move(colors)};
  };
  auto item = [&](const std::string& name, const std::string& hex = "#FF0000",
                  bool autoNamed = false, bool locked = false) {
    return model::ColorItem{id(kIdB), name, hex, autoNamed, locked};
  };
  Json lowerIds = tmpl("Lower", Json::array({color("c")}));
  lowerIds["id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  lowerIds["colors"][0]["id"] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  Json flags = Json::array();
  for (Json value :
       {Json("true"), Json(1), Json(nullptr), Json::array(), Json(true), Json(false)}) {
    Json c = color("f");
    c["isLocked"] = value;
    c["isAutoNamed"] = value;
    flags.push_back(c);
  }
  Json noColorName = color("x");
  noColorName.erase("name");

  const Case cases[] = {
      {"spaces around", tmpl("  Brand  "), one("Brand")},
      {"white space and newlines of every kind",
       tmpl("\t\n\r\v\f\xC2\x85\xC2\xA0\xE2\x80\xA8\xE3\x80\x80 Brand \xE2\x80\x83\n"),
       one("Brand")},
      {"inner spaces kept", tmpl(" A  B "), one("A  B")},
      {"only spaces", tmpl("   "), std::nullopt},
      {"empty name", tmpl(""), std::nullopt},
      {"150 characters", tmpl(std::string(150, 'x')), one(std::string(100, 'x'))},
      {"100 characters", tmpl(std::string(100, 'x')), one(std::string(100, 'x'))},
      {"emoji ZWJ sequences", tmpl(repeat(family, 150)), one(repeat(family, 100))},
      {"flags", tmpl(repeat(flag, 101)), one(repeat(flag, 100))},
      {"combining marks", tmpl(repeat(accented, 120)), one(repeat(accented, 100))},
      {"lower-case ids", lowerIds, one("Lower", {item("c")})},
      {"id in braces", with(tmpl("x"), "id", std::string("{") + kIdA + "}"), std::nullopt},
      {"id missing", Json{{"name", "x"}, {"colors", Json::array()}}, std::nullopt},
      {"name a number", with(tmpl("x"), "name", 5), std::nullopt},
      {"colors missing", Json{{"id", kIdA}, {"name", "x"}}, std::nullopt},
      {"colors an object", with(tmpl("x"), "colors", Json::object()), std::nullopt},
      {"a number among the colours", tmpl("x", Json::array({color("c"), 7})), std::nullopt},
      {"null among the colours", tmpl("x", Json::array({color("c"), nullptr})), std::nullopt},
      {"flags of every type", tmpl("f", flags),
       one("f", {item("f"), item("f"), item("f"), item("f"), item("f", "#FF0000", true, true),
                 item("f")})},
      {"colour names cleaned and cut",
       tmpl("n", Json::array({color("  Red \n"), color(std::string(101, 'r')), color(" "),
                              color(repeat(family, 101))})),
       one("n", {item("Red"), item(std::string(100, 'r')), item(repeat(family, 100))})},
      {"hex kept exactly as sent",
       tmpl("h", Json::array({color("a", "abc"), color("b", "#aBcDe"), color("c", "1234567"),
                              color("d", "#12345678"), color("e", "#ab"), color("f", "123456789"),
                              color("g", "#GGG"), color("h", " #fff"), color("i", "#fff "),
                              color("j", "##fff"), color("k", "")})),
       one("h",
           {item("a", "abc"), item("b", "#aBcDe"), item("c", "1234567"), item("d", "#12345678")})},
      {"hex not a string", tmpl("h", Json::array({with(color("a"), "hex", 0xFFFFFF)})), one("h")},
      {"colour without a name", tmpl("c", Json::array({noColorName})), one("c")},
      {"colour id not a UUID", tmpl("c", Json::array({with(color("a"), "id", "abc")})), one("c")},
  };
  for (const Case& c : cases) {
    Stored stored = save(Json::array({c.input}));
    auto templates = stored.templates();
    ASSERT_TRUE(templates) << c.what;
    if (c.expected) {
      ASSERT_EQ(templates->size(), 1u) << c.what;
      EXPECT_EQ((*templates)[0], *c.expected) << c.what;
    } else {
      EXPECT_TRUE(templates->empty()) << c.what;
    }
  }
}

TEST_F(TemplateUpdateTest, IdsAreStoredInUpperCaseAndRepeatsKept) {
  Json t = tmpl("x", Json::array({color("c")}));
  t["id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  setColors(store(), Json::array({t, t}), std::nullopt, 1);
  Stored written = readStored(regularPath());
  const plist::Value* bytes = written.get(kColorTemplatesKey);
  ASSERT_TRUE(bytes && bytes->data());
  Json stored = Json::parse(bytes->data()->bytes);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["id"], kIdA);
  EXPECT_EQ(stored[1]["colors"][0]["id"], kIdB);
  EXPECT_EQ(stored[0]["colors"][0], (Json{{"id", kIdB},
                                          {"name", "c"},
                                          {"hex", "#FF0000"},
                                          {"isAutoNamed", false},
                                          {"isLocked", false}}));
}

TEST_F(TemplateUpdateTest, EmptyListAndActiveIdHandling) {
  Stored first = save(Json::array({tmpl("x")}), "no such template", 100);
  EXPECT_EQ(first.active(), "no such template");

  Stored second = save(Json::array(), std::nullopt, 200);
  const plist::Value* bytes = second.get(kColorTemplatesKey);
  ASSERT_TRUE(bytes && bytes->data());
  EXPECT_EQ(bytes->data()->bytes, "[]");
  EXPECT_EQ(second.lastModified(), 200);
  EXPECT_EQ(second.active(), "no such template");  // kept when none is given
}

TEST_F(TemplateUpdateTest, NotAnArrayStoresNothing) {
  save(Json::array({tmpl("keep")}));
  const std::string before = readBytes(regularPath());
  setColors(store(), Json::object(), "x", 5);
  EXPECT_EQ(readBytes(regularPath()), before);
}

// ---- The write ----

TEST_F(TemplateUpdateTest, NewFileHoldsExactlyTheKeysSet) {
  Stored with = save(Json::array({tmpl("x")}), "active", 42);
  EXPECT_EQ(with.keys(), (std::vector<std::string>{kColorTemplatesKey, kActiveTemplateIdKey,
                                                   kColorLastModifiedKey}));
  EXPECT_EQ(with.lastModified(), 42);
  EXPECT_EQ(readBytes(regularPath()).substr(0, 8), "bplist00");
  struct stat st;
  ASSERT_EQ(stat(regularPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Writing to plist: " + regularPath(),
                      "Saved 1 templates directly to plist file at " + regularPath()}));

  fs::remove(regularPath());
  Stored without = save(Json::array(), std::nullopt, 43);
  EXPECT_EQ(without.keys(), (std::vector<std::string>{kColorTemplatesKey, kColorLastModifiedKey}));
}

TEST_F(TemplateUpdateTest, DamagedFileIsReplaced) {
  auto topLevelArray = plist::writeBinary(plist::Value{plist::Array{plist::makeString("x")}});
  ASSERT_TRUE(topLevelArray);
  for (const std::string& damaged :
       {std::string("not a property list"), *topLevelArray, std::string("bplist00 truncated")}) {
    tintdock::testing::writeFile(regularPath(), damaged);
    Stored stored = save(Json::array({tmpl("x")}), "a", 7);
    EXPECT_EQ(stored.keys(), (std::vector<std::string>{kColorTemplatesKey, kActiveTemplateIdKey,
                                                       kColorLastModifiedKey}));
  }
}

// Every key the host does not set comes back with its value, checked by an independent reader;
// an XML file comes back binary, with its permission bits.
TEST_F(TemplateUpdateTest, KeepsEveryOtherKeyAsPythonSeesIt) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>brandTemplateId</key><string>0F8FAD5B-D9CB-469F-A165-70867728950E</string>
  <key>colorTemplates</key><data>W10=</data>
  <key>lastOpened</key><date>2024-03-01T12:34:56Z</date>
  <key>offset</key><integer>-42</integer>
  <key>smallest</key><integer>-9223372036854775808</integer>
  <key>ratio</key><real>-0.1</real>
  <key>enabled</key><true/>
  <key>layout</key><array><array><integer>1</integer><string>two</string></array><dict><key>inner</key><dict><key>deep</key><array/></dict></dict></array>
  <key>blob</key><data>AAEC/w==</data>
  <key>activeTemplateId</key><string>old active</string>
  <key>colorLastModified</key><real>1</real>
  <key>greeting</key><string>caf&#233; &#x1F3A8;</string>
</dict>
</plist>
)";
  tintdock::testing::writeFile(regularPath(), xml);
  chmod(regularPath().c_str(), 0644);
  const std::string before = home_.path() + "/before.plist";
  tintdock::testing::writeFile(before, xml);

  setColors(store(), Json::array({tmpl("New", Json::array({color("c", "#0f0")}))}), "new active",
            1700000000123.25);

  std::string report = tintdock::testing::python(R"(
old = plistlib.load(open(sys.argv[1], 'rb'))
raw = open(sys.argv[2], 'rb').read()
new = plistlib.loads(raw)
owned = ('colorTemplates', 'activeTemplateId', 'colorLastModified')
others = lambda d: {k: v for k, v in d.items() if k not in owned}
print(json.dumps({
    'binary': raw.startswith(b'bplist00'),
    'othersEqual': others(old) == others(new),
    'otherKeys': sorted(others(new)),
    'templates': json.loads(new['colorTemplates']),
    'active': new['activeTemplateId'],
    'lastModified': new['colorLastModified'],
    'lastModifiedIsReal': isinstance(new['colorLastModified'], float),
}))
)",
                                                 {before, regularPath()});
  Json r = Json::parse(report);
  EXPECT_TRUE(r["binary"].get<bool>());
  EXPECT_TRUE(r["othersEqual"].get<bool>()) << report;
  EXPECT_EQ(r["otherKeys"], (Json{"blob", "brandTemplateId", "enabled", "greeting", "lastOpened",
                                  "layout", "offset", "ratio", "smallest"}));
  EXPECT_EQ(r["templates"][0]["name"], "New");
  EXPECT_EQ(r["templates"][0]["colors"][0]["hex"], "#0f0");
  EXPECT_EQ(r["active"], "new active");
  EXPECT_EQ(r["lastModified"].get<double>(), 1700000000123.25);
  EXPECT_TRUE(r["lastModifiedIsReal"].get<bool>());
  struct stat st;
  ASSERT_EQ(stat(regularPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The container copy is written only when its time is strictly newer; the other file is left
// exactly as it was.
TEST_F(TemplateUpdateTest, TargetChoice) {
  struct Case {
    const char* what;
    bool sandboxAtStart;
    std::optional<double> sandboxTime, regularTime;
    bool expectSandbox;
  };
  const Case cases[] = {
      {"container newer", true, 20, 10, true},
      {"equal times", true, 10, 10, false},
      {"no times", true, std::nullopt, std::nullopt, false},
      {"regular newer", true, 10, 20, false},
      {"container time only", true, 5, std::nullopt, true},
      {"container created after start", false, 20, 10, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(home_.path() + "/Library");
    if (c.sandboxAtStart) writeDictionary(sandboxPath(), withTime(c.sandboxTime, "sandbox"));
    writeDictionary(regularPath(), withTime(c.regularTime, "regular"));
    PreferenceFiles s = store();
    if (!c.sandboxAtStart) writeDictionary(sandboxPath(), withTime(c.sandboxTime, "sandbox"));
    const std::string target = c.expectSandbox ? sandboxPath() : regularPath();
    const std::string other = c.expectSandbox ? regularPath() : sandboxPath();
    const std::string otherBefore = readBytes(other);
    log_.clear();

    setColors(s, Json::array({tmpl("x")}), "a", 99);

    EXPECT_EQ(readBytes(other), otherBefore) << c.what;
    Stored written = readStored(target);
    EXPECT_EQ(written.lastModified(), 99) << c.what;
    const plist::Value* marker = written.get("marker");
    ASSERT_TRUE(marker && marker->string()) << c.what;
    EXPECT_EQ(marker->string()->text, c.expectSandbox ? "sandbox" : "regular") << c.what;
    EXPECT_EQ(log_.front(), "Writing to plist: " + target) << c.what;
  }
}

// A folder where the file should be is a file that exists but cannot be read: nothing replaces
// it, neither the direct write nor the fallback.
TEST_F(TemplateUpdateTest, FolderInPlaceOfTheFileIsLeftAlone) {
  fs::create_directories(regularPath());
  tintdock::testing::writeFile(regularPath() + "/inside", "keep");
  setColors(store(), Json::array({tmpl("x")}), "a", 1);
  EXPECT_TRUE(fs::is_directory(regularPath()));
  EXPECT_EQ(readBytes(regularPath() + "/inside"), "keep");
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0], "Writing to plist: " + regularPath());
  EXPECT_EQ(log_[1].rfind("Failed to write plist: ", 0), 0u) << log_[1];
}

// ---- Failures that need an unprivileged user (the tests run as root, whom permission bits do
// not stop): setColors runs in a child as uid 65534. ----

class TemplateUpdateAsOtherUser : public TemplateUpdateTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    chmod(home_.path().c_str(), 0755);
    fs::create_directories(home_.path() + "/Library/Preferences");
    chmod((home_.path() + "/Library").c_str(), 0755);
  }
  // Runs setColors as uid 65534 and returns its log lines.
  std::vector<std::string> runChild() {
    auto result = tintdock::testing::asUnprivilegedUser([](std::string& report) {
      PreferenceFiles s = makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences(),
                                              [&report](std::string_view line) {
                                                report.append(line);
                                                report += '\n';
                                              });
      setColors(s, Json::array({tmpl("From child", Json::array({color("c")}))}), "child active",
                777);
      return 0;
    });
    EXPECT_EQ(result.exitStatus, 0) << result.report;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < result.report.size()) {
      size_t end = result.report.find('\n', pos);
      lines.push_back(result.report.substr(pos, end - pos));
      pos = end == std::string::npos ? end : end + 1;
    }
    return lines;
  }
};

// A file the host cannot read, in a folder it could write to: replacing it would lose the
// main application's keys, so it stays exactly as it was.
TEST_F(TemplateUpdateAsOtherUser, UnreadableFileKeepsItsKeys) {
  plist::Dictionary dict = withTime(50, "private");
  plist::setValue(dict, "brandTemplateId", plist::makeString(kIdA));
  writeDictionary(regularPath(), dict);
  chmod(regularPath().c_str(), 0600);
  chmod((home_.path() + "/Library/Preferences").c_str(), 0777);
  const std::string before = readBytes(regularPath());

  std::vector<std::string> lines = runChild();

  EXPECT_EQ(readBytes(regularPath()), before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Writing to plist: " + regularPath());
  EXPECT_EQ(lines[1].rfind("Failed to write plist: ", 0), 0u) << lines[1];
  // Nothing else was left in the folder (no temporary files).
  size_t entries = std::distance(fs::directory_iterator(home_.path() + "/Library/Preferences"),
                                 fs::directory_iterator{});
  EXPECT_EQ(entries, 1u);
}

TEST_F(TemplateUpdateAsOtherUser, UnwritableFolderFallsBackWithoutHarm) {
  writeDictionary(regularPath(), withTime(50, "regular"));
  chmod(regularPath().c_str(), 0644);
  chmod((home_.path() + "/Library/Preferences").c_str(), 0755);
  const std::string before = readBytes(regularPath());

  std::vector<std::string> lines = runChild();

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Writing to plist: " + regularPath());
  EXPECT_EQ(lines[1].rfind("Failed to write plist: ", 0), 0u) << lines[1];
  // The fallback writes the app domain's file, in the same folder: it cannot either.
  EXPECT_EQ(readBytes(regularPath()), before);
}

// The container copy is the newer one but its folder cannot be written: the three values go
// through the app domain's defaults into the regular file, which keeps its other keys.
TEST_F(TemplateUpdateAsOtherUser, FallbackStoresThroughAppDefaults) {
  writeDictionary(sandboxPath(), withTime(100, "sandbox"));
  for (std::string dir = fs::path(sandboxPath()).parent_path(); dir != home_.path();
       dir = fs::path(dir).parent_path()) {
    chmod(dir.c_str(), 0755);
  }
  chmod(sandboxPath().c_str(), 0644);
  plist::Dictionary regular = withTime(10, "regular");
  plist::setValue(regular, "brandTemplateId", plist::makeString(kIdB));
  writeDictionary(regularPath(), regular);
  chmod(regularPath().c_str(), 0644);
  chmod((home_.path() + "/Library/Preferences").c_str(), 0777);
  const std::string sandboxBefore = readBytes(sandboxPath());

  std::vector<std::string> lines = runChild();

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Writing to plist: " + sandboxPath());
  EXPECT_EQ(lines[1].rfind("Failed to write plist: ", 0), 0u) << lines[1];
  EXPECT_EQ(readBytes(sandboxPath()), sandboxBefore);
  Stored stored = readStored(regularPath());
  EXPECT_EQ(stored.lastModified(), 777);
  EXPECT_EQ(stored.active(), "child active");
  ASSERT_TRUE(stored.templates());
  ASSERT_EQ(stored.templates()->size(), 1u);
  EXPECT_EQ(stored.templates()->at(0).name, "From child");
  const plist::Value* brand = stored.get("brandTemplateId");
  ASSERT_TRUE(brand && brand->string());
  EXPECT_EQ(brand->string()->text, kIdB);
  const plist::Value* marker = stored.get("marker");
  ASSERT_TRUE(marker && marker->string());
  EXPECT_EQ(marker->string()->text, "regular");
}

}  // namespace
}  // namespace tintdock::browser
