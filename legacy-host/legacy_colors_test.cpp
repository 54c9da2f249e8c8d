#include "legacy-host/legacy_colors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "legacy-host/test_support.h"
#include "testing/legacy_trees.h"
#include "testing/testing.h"

namespace tintdock::legacy {
namespace {

namespace fs = std::filesystem;
using test::fileDomain;
using test::Json;
using test::kDomain;

constexpr const char* kT1 = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
constexpr const char* kT1Lower = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr const char* kC1 = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
constexpr const char* kC2 = "6BA7B811-9DAD-11D1-80B4-00C04FD430C8";

// Collects the lines a handler logs.
struct Lines {
  std::vector<std::string> lines;
  Log fn() {
    return [this](std::string_view m) { lines.emplace_back(m); };
  }
};

struct Prefs {
  testing::TempHome home;
  std::string path = home.preferencesFile(std::string(kDomain) + ".plist");
  prefs::PreferencesDomain domain = fileDomain(kDomain);
};

TEST(GetColors, EmptyReplyAndOneLogLineWhenTheTemplatesCannotBeRead) {
  struct Case {
    const char* name;
    Json dict;
    std::vector<std::string> dataKeys;
  };
  const std::string colourWithoutHex = std::string(R"([{"id":")") + kT1 +
                                       R"(","name":"T","colors":[{"id":")" + kC1 +
                                       R"(","name":"c"}]}])";
  const Case cases[] = {
      {"no file", nullptr, {}},
      {"no key", {{"activeTemplateId", "A"}}, {}},
      {"string, not data", {{"colorTemplates", "[]"}}, {}},
      {"colour without hex", {{"colorTemplates", colourWithoutHex}}, {"colorTemplates"}},
      {"not JSON", {{"colorTemplates", "[{"}}, {"colorTemplates"}},
      {"object, not array", {{"colorTemplates", "{}"}}, {"colorTemplates"}},
  };
  for (const auto& c : cases) {
    Prefs prefs;
    if (!c.dict.is_null()) test::writePlist(prefs.path, c.dict, c.dataKeys);
    Lines log;
    Json reply = colorsReply(prefs.domain, log.fn());
    std::string active = c.dict.is_object() && c.dict.contains("activeTemplateId") ? "A" : "";
    EXPECT_EQ(
        reply,
        (Json{{"type", "colors"}, {"templates", Json::array()}, {"activeTemplateId", active}}))
        << c.name;
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Failed to read colorTemplates using CFPreferences",
                                        "Read 0 templates via CFPreferences"}))
        << c.name;
  }
}

TEST(GetColors, RepliesWithThreeKeyColoursAndUpperCaseIds) {
  Prefs prefs;
  Json stored = Json::array({{{"id", kT1Lower},
                              {"name", "Brand"},
                              {"extra", 1},
                              {"colors",
                               {{{"id", kC1},
                                 {"name", "Red"},
                                 {"hex", "#FF0000"},
                                 {"isAutoNamed", true},
                                 {"isLocked", "not even a boolean"}},
                                {{"id", kC2}, {"name", ""}, {"hex", "anything"}}}}},
                             {{"id", kC1}, {"name", "Empty"}, {"colors", Json::array()}}});
  test::writePlist(prefs.path,
                   {{"colorTemplates", stored.dump()}, {"activeTemplateId", "whatever text"}},
                   {"colorTemplates"});
  Lines log;
  Json reply = colorsReply(prefs.domain, log.fn());
  Json expected = {{"type", "colors"},
                   {"activeTemplateId", "whatever text"},
                   {"templates",
                    {{{"id", kT1},
                      {"name", "Brand"},
                      {"colors",
                       {{{"id", kC1}, {"name", "Red"}, {"hex", "#FF0000"}},
                        {{"id", kC2}, {"name", ""}, {"hex", "anything"}}}}},
                     {{"id", kC1}, {"name", "Empty"}, {"colors", Json::array()}}}}};
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Read 2 templates via CFPreferences"});
  // The reply is written straight from the records, as the text of that tree.
  EXPECT_EQ(getColors(prefs.domain, log.fn()), json::dumpCompact(expected).value());
}

TEST(GetColors, TextIsWhatTheTreeWasWrittenAs) {
  Prefs prefs;
  Json stored = Json::array({{{"id", kT1},
                              {"name", "q\" b\\ / \x1f \x7f \xE2\x80\xA8 \xC3\xA9"},
                              {"colors", Json::array()}}});
  for (const char* active : {"", "\"\n\xF0\x9F\x8E\xA8"}) {
    test::writePlist(prefs.path, {{"colorTemplates", stored.dump()}, {"activeTemplateId", active}},
                     {"colorTemplates"});
    Lines log;
    Json expected = {
        {"type", "colors"},
        {"activeTemplateId", active},
        {"templates", {{{"id", kT1}, {"name", stored[0]["name"]}, {"colors", Json::array()}}}}};
    EXPECT_EQ(getColors(prefs.domain, log.fn()), json::dumpCompact(expected).value()) << active;
  }
}

TEST(GetColors, ActiveIdThatIsNotTextReadsAsEmpty) {
  Prefs prefs;
  test::writePlist(prefs.path, {{"colorTemplates", "[]"}, {"activeTemplateId", 42}},
                   {"colorTemplates"});
  Lines log;
  Json reply = colorsReply(prefs.domain, log.fn());
  EXPECT_EQ(reply["activeTemplateId"], "");
  EXPECT_EQ(log.lines, std::vector<std::string>{"Read 0 templates via CFPreferences"});
}

// A request's templates: one good template holding a good and a bad colour, one template
// without a name, one whose colours include a non-object, one whose colours are all bad.
Json mixedTemplates() {
  return Json::array({{{"id", kT1Lower},
                       {"name", "Kept"},
                       {"unknown", "ignored"},
                       {"colors",
                        {{{"id", kC1}, {"name", "Good"}, {"hex", "#123456"}, {"isLocked", true}},
                         {{"id", kC2}, {"name", "Bad"}, {"hex", 123}}}}},
                      {{"id", kC1}, {"colors", Json::array()}},
                      {{"id", kC2}, {"name", "X"}, {"colors", {1}}},
                      {{"id", kC2},
                       {"name", "All bad"},
                       {"colors", {{{"id", "not-a-uuid"}, {"name", "n"}, {"hex", ""}}}}}});
}

TEST(SetColors, StoresWhatCanBeUsedAndLogsWhatWasSkipped) {
  Prefs prefs;
  test::writePlist(prefs.path,
                   {{"colorLastModified", 1699999999999.25},
                    {"brandTemplateId", "brand"},
                    {"colorTemplates", "[]"}},
                   {"colorTemplates"});
  Lines log;
  ASSERT_TRUE(setColors(mixedTemplates(), "names no template", prefs.domain, log.fn()));

  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[0].rfind("Failed to parse color: ", 0), 0u) << log.lines[0];
  EXPECT_EQ(log.lines[1].rfind("Failed to parse template: ", 0), 0u) << log.lines[1];
  EXPECT_EQ(log.lines[2].rfind("Failed to parse template: ", 0), 0u) << log.lines[2];
  EXPECT_EQ(log.lines[3].rfind("Failed to parse color: ", 0), 0u) << log.lines[3];
  EXPECT_EQ(log.lines[4], "Saved 2 templates from Chrome to Mac preferences");
  // The skipped colour is readable in its line.
  EXPECT_NE(log.lines[0].find("Bad"), std::string::npos);

  Json stored = test::readPlist(prefs.path);
  EXPECT_EQ(stored["$format"], "binary");
  EXPECT_EQ(stored["colorLastModified"], 1699999999999.25);
  EXPECT_EQ(stored["brandTemplateId"], "brand");
  EXPECT_EQ(stored["activeTemplateId"], "names no template");
  Json templates = Json::parse(stored["colorTemplates"]["data"].get<std::string>());
  EXPECT_EQ(templates,
            Json::array({{{"id", kT1},
                          {"name", "Kept"},
                          {"colors", {{{"id", kC1}, {"name", "Good"}, {"hex", "#123456"}}}}},
                         {{"id", kC2}, {"name", "All bad"}, {"colors", Json::array()}}}));
}

TEST(SetColors, AnEmptyListOrOneWithNothingUsableStoresAnEmptyArray) {
  const Json cases[] = {
      Json::array(),
      Json::array(
          {{{"name", "no id"}},
           {{"id", "{" + std::string(kT1) + "}"}, {"name", "braces"}, {"colors", Json::array()}}}),
  };
  for (const auto& templates : cases) {
    Prefs prefs;
    test::writePlist(prefs.path, {{"colorTemplates", "[{\"old\":1}]"}}, {"colorTemplates"});
    Lines log;
    EXPECT_TRUE(setColors(templates, "", prefs.domain, log.fn()));
    EXPECT_EQ(log.lines.size(), templates.size() + 1);
    EXPECT_EQ(log.lines.back(), "Saved 0 templates from Chrome to Mac preferences");
    Json stored = test::readPlist(prefs.path);
    EXPECT_EQ(stored["colorTemplates"]["data"], "[]");
    EXPECT_EQ(stored["activeTemplateId"], "");
  }
}

TEST(SetColors, ThenGetColorsReturnsTheSavedTemplates) {
  Prefs prefs;
  Lines log;
  ASSERT_TRUE(setColors(mixedTemplates(), kT1Lower, prefs.domain, log.fn()));
  Json reply = colorsReply(prefs.domain, log.fn());
  ASSERT_EQ(reply["templates"].size(), 2u);
  EXPECT_EQ(reply["templates"][0]["id"], kT1);
  EXPECT_EQ(reply["templates"][0]["colors"],
            (Json{{{"id", kC1}, {"name", "Good"}, {"hex", "#123456"}}}));
  // The active id is kept as it was sent, lower case included.
  EXPECT_EQ(reply["activeTemplateId"], kT1Lower);
}

TEST(SetColors, ReportsFailureAndKeepsTheFileWhenItCannotBeWritten) {
  Prefs prefs;
  fs::create_directories(prefs.path);  // in the way, and unreadable as a file
  Lines log;
  EXPECT_FALSE(setColors(Json::array(), "", prefs.domain, log.fn()));
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back().rfind("Failed to encode/save templates: ", 0), 0u) << log.lines.back();
  EXPECT_TRUE(fs::is_directory(prefs.path));
}

TEST(SetColors, NeverReplacesAFileItCannotRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
  Prefs prefs;
  test::writePlist(prefs.path, {{"brandTemplateId", "keep me"}});
  fs::permissions(prefs.path, fs::perms::none);
  Lines log;
  EXPECT_FALSE(setColors(Json::array(), "", prefs.domain, log.fn()));
  fs::permissions(prefs.path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::readPlist(prefs.path)["brandTemplateId"], "keep me");
}

}  // namespace
}  // namespace tintdock::legacy
