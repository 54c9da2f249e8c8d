#include "browser-host/commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/home.h"
#include "plist/plist.h"
#include "testing/browser_trees.h"
#include "testing/testing.h"

namespace tintdock::browser {
namespace {

using json::Json;
using tintdock::testing::TempHome;

constexpr const char* kDomain = "com.example.TintdockTest";

// What the Mac holds in the commands' fixture.
constexpr const char* kStored =
    R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Brand","colors":[)"
    R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"Red","hex":"#FF0000"},)"
    R"({"id":"886313e1-3b8a-5372-9b90-0c9aee199e5d","name":"Auto","hex":"0f0",)"
    R"("isAutoNamed":true,"isLocked":null,"extra":1}]},)"
    R"({"id":"16fd2706-8baf-433b-82eb-8c7fada847da","name":"Empty","colors":[]}])";

// The same templates in the wire form: upper-case ids, all five colour keys, no extra keys.
const Json kStoredWire =
    Json::parse(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Brand","colors":[)"
                R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"Red","hex":"#FF0000",)"
                R"("isAutoNamed":false,"isLocked":false},)"
                R"({"id":"886313E1-3B8A-5372-9B90-0C9AEE199E5D","name":"Auto","hex":"0f0",)"
                R"("isAutoNamed":true,"isLocked":false}]},)"
                R"({"id":"16FD2706-8BAF-433B-82EB-8C7FADA847DA","name":"Empty","colors":[]}])");

constexpr double kMacTime = 1700000000000.5;

struct StoredCall {
  Json templates;
  std::optional<std::string> activeTemplateId;
  double lastModified;
};

class CommandsTest : public ::testing::Test {
 protected:
  void writeMacPrefs() {
    plist::Dictionary dict;
    plist::setValue(dict, kColorTemplatesKey, plist::makeData(kStored));
    plist::setValue(dict, kActiveTemplateIdKey, plist::makeString("0F8FAD5B-ACTIVE"));
    plist::setValue(dict, kColorLastModifiedKey, plist::makeReal(kMacTime));
    tintdock::testing::writePlist(home_.preferencesFile(std::string(kDomain) + ".plist"),
                                  std::move(dict));
  }

  // Runs one request; returns the replies sent.
  std::vector<Json> handle(const Json& request, bool isRunning = false, bool* result = nullptr) {
    PreferenceFiles store = makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences());
    std::vector<Json> replies;
    CommandContext context;
    context.store = &store;
    context.send = [&](std::string_view body) {
      replies.push_back(json::parse(body).value());
      return sendSucceeds_;
    };
    context.setColors = [&](const PreferenceFiles& s, const json::Array& templates,
                            const std::optional<std::string>& active, double lastModified) {
      EXPECT_EQ(&s, &store);
      stored_.push_back({json::toTree(templates), active, lastModified});
    };
    bool ok = handleMessage(request, isRunning, context);
    if (result) *result = ok;
    return replies;
  }

  Json macColors(const char* type) const {
    return Json{{"type", type},
                {"templates", kStoredWire},
                {"activeTemplateId", "0F8FAD5B-ACTIVE"},
                {"lastModified", kMacTime}};
  }

  TempHome home_;
  std::vector<StoredCall> stored_;
  bool sendSucceeds_ = true;
};

const Json kChromeTemplates =
    Json::parse(R"([{"id":"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11","name":"Web","colors":[]}])");

struct ReplyCase {
  const char* name;
  Json request;
  bool isRunning;
  std::optional<Json> reply;  // the one expected reply, or none
  std::optional<StoredCall> stored;
};

TEST_F(CommandsTest, RepliesCarryExactlyTheirKeys) {
  writeMacPrefs();
  const int pid = static_cast<int>(getpid());
  const Json pong = {{"type", "pong"}, {"message", "Hello from TintDockHelper!"}};
  const Json chromeWins = {
      {"type", "syncResponse"}, {"winner", "chrome"}, {"lastModified", kMacTime}};
  Json macWins = macColors("syncResponse");
  macWins["winner"] = "mac";
  Json closedStatus = macColors("status");
  closedStatus["isRunning"] = false;
  closedStatus["pid"] = pid;
  const Json setResult = {{"type", "setColorsResult"}, {"success", true}};

  const ReplyCase cases[] = {
      {"ping", {{"type", "ping"}}, false, pong, std::nullopt},
      {"ping with extra keys", {{"type", "ping"}, {"x", 1}}, true, pong, std::nullopt},
      {"status while running",
       {{"type", "getStatus"}},
       true,
       Json{{"type", "status"}, {"isRunning", true}, {"pid", pid}},
       std::nullopt},
      {"status while closed", {{"type", "getStatus"}}, false, closedStatus, std::nullopt},
      {"getColors", {{"type", "getColors"}}, true, macColors("colors"), std::nullopt},
      {"sync tie: chrome wins",
       {{"type", "syncRequest"},
        {"lastModified", kMacTime},
        {"templates", kChromeTemplates},
        {"activeTemplateId", "A0EEBC99"}},
       true,
       chromeWins,
       StoredCall{kChromeTemplates, "A0EEBC99", kMacTime}},
      {"sync newer chrome",
       {{"type", "syncRequest"}, {"lastModified", kMacTime + 1}, {"templates", kChromeTemplates}},
       false,
       Json{{"type", "syncResponse"}, {"winner", "chrome"}, {"lastModified", kMacTime + 1}},
       StoredCall{kChromeTemplates, std::nullopt, kMacTime + 1}},
      {"sync older chrome: mac wins",
       {{"type", "syncRequest"}, {"lastModified", kMacTime - 1}, {"templates", kChromeTemplates}},
       true,
       macWins,
       std::nullopt},
      {"sync without time: mac wins",
       {{"type", "syncRequest"}, {"templates", kChromeTemplates}},
       true,
       macWins,
       std::nullopt},
      {"sync time as text counts as 0",
       {{"type", "syncRequest"}, {"lastModified", "99999999999999"}},
       true,
       macWins,
       std::nullopt},
      {"sync time as boolean counts as 0",
       {{"type", "syncRequest"}, {"lastModified", true}},
       true,
       macWins,
       std::nullopt},
      {"sync chrome wins without usable list: nothing stored",
       {{"type", "syncRequest"}, {"lastModified", kMacTime}, {"templates", {{{"a", 1}}, 5}}},
       true,
       chromeWins,
       std::nullopt},
      {"sync chrome wins without templates: nothing stored",
       {{"type", "syncRequest"}, {"lastModified", kMacTime}, {"activeTemplateId", "X"}},
       true,
       chromeWins,
       std::nullopt},
      {"setColors",
       {{"type", "setColors"},
        {"templates", kChromeTemplates},
        {"activeTemplateId", "X"},
        {"lastModified", 1234.5}},
       true,
       setResult,
       StoredCall{kChromeTemplates, "X", 1234.5}},
      {"setColors integer time, active id not text",
       {{"type", "setColors"},
        {"templates", kChromeTemplates},
        {"activeTemplateId", 7},
        {"lastModified", 42}},
       false,
       setResult,
       StoredCall{kChromeTemplates, std::nullopt, 42}},
      {"setColors explicit empty list is stored",
       {{"type", "setColors"}, {"templates", Json::array()}, {"lastModified", 1}},
       true,
       setResult,
       StoredCall{Json::array(), std::nullopt, 1}},
      {"setColors element not an object: nothing stored",
       {{"type", "setColors"}, {"templates", {{{"id", "x"}}, "text"}}, {"lastModified", 1}},
       true,
       setResult,
       std::nullopt},
      {"setColors templates an object: nothing stored",
       {{"type", "setColors"}, {"templates", {{"id", "x"}}}, {"lastModified", 1}},
       true,
       setResult,
       std::nullopt},
      {"setColors without templates: nothing stored",
       {{"type", "setColors"}, {"activeTemplateId", "X"}, {"lastModified", 1}},
       true,
       setResult,
       std::nullopt},
      {"upper-case command",
       {{"type", "PING"}},
       true,
       Json{{"type", "error"}, {"message", "Unknown command: PING"}},
       std::nullopt},
      {"near miss",
       {{"type", "getstatus"}},
       false,
       Json{{"type", "error"}, {"message", "Unknown command: getstatus"}},
       std::nullopt},
      {"empty type",
       {{"type", ""}},
       false,
       Json{{"type", "error"}, {"message", "Unknown command: "}},
       std::nullopt},
      {"unicode type",
       {{"type", "pïng \"x\""}},
       false,
       Json{{"type", "error"}, {"message", "Unknown command: pïng \"x\""}},
       std::nullopt},
      {"no type", Json::object(), true, std::nullopt, std::nullopt},
      {"numeric type", {{"type", 5}}, true, std::nullopt, std::nullopt},
      {"null type", {{"type", nullptr}}, true, std::nullopt, std::nullopt},
      {"type in an array", {{"type", {"ping"}}}, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stored_.clear();
    std::vector<Json> replies = handle(c.request, c.isRunning);
    if (c.reply) {
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0], *c.reply) << replies[0].dump();
    } else {
      EXPECT_TRUE(replies.empty());
    }
    if (c.stored) {
      ASSERT_EQ(stored_.size(), 1u);
      EXPECT_EQ(stored_[0].templates, c.stored->templates);
      EXPECT_EQ(stored_[0].activeTemplateId, c.stored->activeTemplateId);
      EXPECT_EQ(stored_[0].lastModified, c.stored->lastModified);
    } else {
      EXPECT_TRUE(stored_.empty());
    }
  }
}

// A fresh extension (time 0, nothing saved) meeting palettes that never recorded a change, as
// after the application's upgrade migrated them: the Mac's palettes must not be replaced by the
// empty list. Its neighbours keep the tie-goes-to-Chrome rule.
TEST_F(CommandsTest, FirstSyncNeverTakesAnEmptyListOverPalettesWithoutTimes) {
  struct Case {
    const char* name;
    std::optional<double> macTime;  // none: the key is absent
    bool macHasTemplates;
    Json request;
    bool macWins;
  };
  const Json emptySync = {
      {"type", "syncRequest"}, {"templates", Json::array()}, {"lastModified", 0}};
  const Case cases[] = {
      {"both 0, empty browser list: mac wins", std::nullopt, true, emptySync, true},
      {"mac time stored as 0", 0.0, true, emptySync, true},
      {"browser time missing counts as 0",
       std::nullopt,
       true,
       {{"type", "syncRequest"}, {"templates", Json::array()}},
       true},
      {"browser time not a number counts as 0",
       std::nullopt,
       true,
       {{"type", "syncRequest"}, {"templates", Json::array()}, {"lastModified", "5"}},
       true},
      {"both 0, browser list not empty: chrome wins",
       std::nullopt,
       true,
       {{"type", "syncRequest"}, {"templates", kChromeTemplates}, {"lastModified", 0}},
       false},
      {"equal non-zero times, empty browser list: chrome wins",
       kMacTime,
       true,
       {{"type", "syncRequest"}, {"templates", Json::array()}, {"lastModified", kMacTime}},
       false},
      {"both 0, both lists empty: chrome wins", std::nullopt, false, emptySync, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plist::Dictionary dict;
    if (c.macHasTemplates) plist::setValue(dict, kColorTemplatesKey, plist::makeData(kStored));
    plist::setValue(dict, kActiveTemplateIdKey, plist::makeString("0F8FAD5B-ACTIVE"));
    if (c.macTime) plist::setValue(dict, kColorLastModifiedKey, plist::makeReal(*c.macTime));
    tintdock::testing::writePlist(home_.preferencesFile(std::string(kDomain) + ".plist"),
                                  std::move(dict));
    stored_.clear();
    std::vector<Json> replies = handle(c.request, false);
    ASSERT_EQ(replies.size(), 1u);
    if (c.macWins) {
      EXPECT_EQ(replies[0], (Json{{"type", "syncResponse"},
                                  {"winner", "mac"},
                                  {"templates", kStoredWire},
                                  {"activeTemplateId", "0F8FAD5B-ACTIVE"},
                                  {"lastModified", 0.0}}));
      EXPECT_TRUE(stored_.empty());
    } else {
      EXPECT_EQ(replies[0]["winner"], "chrome");
      ASSERT_EQ(stored_.size(), 1u);
      EXPECT_EQ(stored_[0].templates, c.request["templates"]);
    }
  }
}

TEST_F(CommandsTest, NumbersHaveTheirJsonKinds) {
  writeMacPrefs();
  auto status = handle({{"type", "getStatus"}}, false);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_TRUE(status[0]["pid"].is_number_integer());
  EXPECT_TRUE(status[0]["lastModified"].is_number_float());
  EXPECT_TRUE(status[0]["isRunning"].is_boolean());
  // A whole-millisecond time from the extension still goes back as a double.
  auto sync = handle({{"type", "syncRequest"}, {"lastModified", 1800000000000}}, true);
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_TRUE(sync[0]["lastModified"].is_number_float());
  EXPECT_EQ(sync[0]["lastModified"].get<double>(), 1800000000000.0);
}

TEST_F(CommandsTest, EmptyStoreAnswersEmptyValues) {
  auto replies = handle({{"type", "getColors"}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (Json{{"type", "colors"},
                              {"templates", Json::array()},
                              {"activeTemplateId", ""},
                              {"lastModified", 0.0}}));
}

TEST_F(CommandsTest, SyncWithoutTimeAgainstNoMacTimeStoresWithTimeZero) {
  auto replies = handle({{"type", "syncRequest"}, {"templates", kChromeTemplates}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0],
            (Json{{"type", "syncResponse"}, {"winner", "chrome"}, {"lastModified", 0.0}}));
  ASSERT_EQ(stored_.size(), 1u);
  EXPECT_EQ(stored_[0].lastModified, 0);
}

TEST_F(CommandsTest, SetColorsWithoutTimeStoresTheCurrentTime) {
  const double before = currentTimeMillis();
  auto replies = handle({{"type", "setColors"}, {"templates", kChromeTemplates}});
  const double after = currentTimeMillis();
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(stored_.size(), 1u);
  EXPECT_GE(stored_[0].lastModified, before);
  EXPECT_LE(stored_[0].lastModified, after);
  EXPECT_GT(before, 1.6e12) << "milliseconds, not seconds";
}

TEST_F(CommandsTest, SetColorsTakesItsTimeFromTheContextsClockOnlyWhenItBringsNone) {
  PreferenceFiles store = makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences());
  std::vector<double> times;
  CommandContext context;
  context.store = &store;
  context.send = [](std::string_view) { return true; };
  context.setColors = [&](const PreferenceFiles&, const json::Array&,
                          const std::optional<std::string>&,
                          double lastModified) { times.push_back(lastModified); };
  context.env.now = [] { return 1765000000000.25; };
  handleMessage({{"type", "setColors"}, {"templates", kChromeTemplates}}, false, context);
  handleMessage({{"type", "setColors"}, {"templates", kChromeTemplates}, {"lastModified", 5}},
                false, context);
  EXPECT_EQ(times, (std::vector<double>{1765000000000.25, 5}));
}

TEST_F(CommandsTest, RepliesReadThePreferencesAfresh) {
  auto first = handle({{"type", "getColors"}});
  writeMacPrefs();
  auto second = handle({{"type", "getColors"}});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(first[0]["templates"].empty());
  EXPECT_EQ(second[0], macColors("colors"));
}

TEST_F(CommandsTest, FailedReplyWriteIsReported) {
  sendSucceeds_ = false;
  bool ok = true;
  handle({{"type", "ping"}}, true, &ok);
  EXPECT_FALSE(ok);
  ok = false;
  handle(Json::object(), true, &ok);
  EXPECT_TRUE(ok) << "no reply due, nothing failed";
}

TEST_F(CommandsTest, Diagnostics) {
  writeMacPrefs();
  PreferenceFiles store = makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences());
  std::vector<std::string> lines;
  CommandContext context{
      &store, [](std::string_view) { return true; },
      [](const PreferenceFiles&, const json::Array&, const std::optional<std::string>&, double) {},
      [&](std::string_view line) { lines.emplace_back(line); }};
  handleMessage({{"type", "nope"}}, true, context);
  handleMessage({{"type", "syncRequest"}, {"lastModified", 5}}, true, context);
  handleMessage({{"type", "getStatus"}}, false, context);
  handleMessage({{"type", 1}}, false, context);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Received: nope",
                       "Unknown command: nope",
                       "Received: syncRequest",
                       "Sync request - Chrome: 5, Mac: 1700000000000.5",
                       "Received: getStatus",
                       "getStatus (app closed) - sending 2 templates, timestamp: 1700000000000.5",
                   }));
}

// The messages that carry templates are written as text straight from the records: each must
// be, byte for byte, what the tree of the same message was written as.
TEST(TemplateMessages, TextIsWhatTheTreeWasWrittenAs) {
  TempHome home;
  const std::string stored =
      R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Br\"and\\ / \u001f\u007f\u2028)"
      "caf\xC3\xA9 \xF0\x9F\x8E\xA8"
      R"(","colors":[{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"\n\t","hex":"#FF0000",)"
      R"("isLocked":true}]},{"id":"16fd2706-8baf-433b-82eb-8c7fada847da","name":"","colors":[]}])";
  struct Case {
    const char* what;
    std::optional<double> time;
    std::optional<std::string> activeId;
  };
  const Case cases[] = {
      {"whole milliseconds", 1765000000000.0, "0F8FAD5B-ACTIVE \"quoted\""},
      {"a fraction", 1700000000000.5, std::nullopt},
      {"negative zero", -0.0, ""},
      {"large", 1e16, "x"},
      {"small", 1e-7, "x"},
      {"no time", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    plist::Dictionary dict;
    plist::setValue(dict, kColorTemplatesKey, plist::makeData(stored));
    if (c.activeId) plist::setValue(dict, kActiveTemplateIdKey, plist::makeString(*c.activeId));
    if (c.time) plist::setValue(dict, kColorLastModifiedKey, plist::makeReal(*c.time));
    tintdock::testing::writePlist(home.preferencesFile(std::string(kDomain) + ".plist"),
                                  std::move(dict));

    PreferenceFiles store = makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences());
    auto templates = PreferencesSnapshot(store).loadTemplates();
    ASSERT_EQ(templates.size(), 2u) << c.what;
    Json active = c.activeId ? *c.activeId : std::string();
    double time = c.time.value_or(0.0);
    Json colors{{"type", "colors"},
                {"templates", templatesArray(templates)},
                {"activeTemplateId", active},
                {"lastModified", time}};
    Json status{{"type", "status"},           {"isRunning", false},
                {"pid", int32_t(getpid())},   {"templates", templatesArray(templates)},
                {"activeTemplateId", active}, {"lastModified", time}};
    Json sync{{"type", "syncResponse"},
              {"winner", "mac"},
              {"templates", templatesArray(templates)},
              {"activeTemplateId", active},
              {"lastModified", time}};

    std::vector<std::string> texts;
    CommandContext context;
    context.store = &store;
    context.send = [&](std::string_view body) {
      texts.emplace_back(body);
      return true;
    };
    handleMessage({{"type", "getColors"}}, true, context);
    handleMessage({{"type", "getStatus"}}, false, context);
    handleMessage({{"type", "syncRequest"}, {"lastModified", -1e300}}, true, context);
    ASSERT_EQ(texts.size(), 3u) << c.what;
    EXPECT_EQ(texts[0], json::dumpCompact(colors).value()) << c.what;
    EXPECT_EQ(texts[1], json::dumpCompact(status).value()) << c.what;
    EXPECT_EQ(texts[2], json::dumpCompact(sync).value()) << c.what;
    EXPECT_EQ(colorsMessageText(store), texts[0]) << c.what;
  }
}

TEST(UsableTemplates, OnlyArraysOfObjects) {
  struct Case {
    const char* name;
    Json message;
    bool usable;
  };
  const Case cases[] = {
      {"missing", Json::object(), false},
      {"null", {{"templates", nullptr}}, false},
      {"object", {{"templates", Json::object()}}, false},
      {"text", {{"templates", "[]"}}, false},
      {"empty array", {{"templates", Json::array()}}, true},
      {"objects", {{"templates", {{{"a", 1}}, Json::object()}}}, true},
      {"one number among objects", {{"templates", {{{"a", 1}}, 2}}}, false},
      {"nested array", {{"templates", {Json::array()}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Document request = json::documentOf(c.message);
    std::optional<json::Array> got = usableTemplates(request.root().asObject().value());
    EXPECT_EQ(got.has_value(), c.usable);
    if (got) {
      EXPECT_EQ(json::toTree(*got), c.message["templates"]);
    }
  }
}

}  // namespace
}  // namespace tintdock::browser
