#include "legacy-host/legacy_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "legacy-host/test_support.h"
#include "prefs/preferences.h"
#include "testing/testing.h"

namespace tintdock::legacy {
namespace {

namespace fs = std::filesystem;
using test::Json;
using test::kDomain;
using test::ScratchFile;

constexpr const char* kT1 = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
constexpr const char* kC1 = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";

// One in-process run of the host over scratch files, in a temporary home.
struct HostRun {
  testing::TempHome home;
  std::string prefsPath = home.preferencesFile(std::string(kDomain) + ".plist");
  std::string logPath = home.path() + "/debug.log";
  ScratchFile err;
  HostOptions options;

  HostRun() {
    options.debugLog = {logPath, err.fd};
    options.pgrepPath = home.path() + "/no-pgrep-here";
    options.mainAppProcessName = "Tintdock";
    options.appDomain = kDomain;
    options.home = home.path();
  }

  // Feeds `input` to the host and returns what it wrote to its output.
  std::string run(const std::string& input) {
    ScratchFile in, out;
    testing::writeFile(in.path, input);
    options.inputFd = in.fd;
    options.outputFd = out.fd;
    EXPECT_EQ(runHost(options), 0);
    return out.contents();
  }

  std::vector<Json> replies(const std::string& input) { return testing::parseFrames(run(input)); }

  // The log file's lines without their time stamps.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    if (!fs::exists(logPath)) return lines;
    std::string text = testing::readFile(logPath);
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos + 28, end - pos - 28));
      pos = end + 1;
    }
    return lines;
  }
};

std::string lengthOnly(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

const Json kPing = {{"type", "ping"}};
const Json kPong = {{"type", "pong"}, {"message", "Hello from Standalone Host!"}};

TEST(LegacyHostLoop, EmptyInputLogsTheBannerAndWritesNothing) {
  HostRun host;
  EXPECT_EQ(host.run(""), "");
  EXPECT_EQ(host.logLines(),
            std::vector<std::string>{"Starting Standalone Native Host [VERSION 5]"});
  EXPECT_EQ(host.err.contents(), testing::readFile(host.logPath));
}

TEST(LegacyHostLoop, AnswersPingAndLogsTheType) {
  HostRun host;
  std::string out = host.run(testing::frameJson(kPing) + testing::frameJson(kPing));
  const std::string body = R"({"message":"Hello from Standalone Host!","type":"pong"})";
  EXPECT_EQ(out, testing::frame(body) + testing::frame(body));
  EXPECT_EQ(host.logLines(),
            (std::vector<std::string>{"Starting Standalone Native Host [VERSION 5]",
                                      "Received: ping", "Received: ping"}));
}

TEST(LegacyHostLoop, ABadFrameEndsTheHostSilently) {
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"zero length", lengthOnly(0)},
      {"array body", testing::frame("[1,2]")},
      {"bare string", testing::frame("\"ping\"")},
      {"not JSON", testing::frame("{\"type\":")},
      {"NUL inside", testing::frame(std::string("{\"type\":\"ping\"}\0", 16))},
      {"short body", lengthOnly(100) + R"({"type":"ping"})"},
      {"two length bytes", std::string("\x05\x00", 2)},
  };
  for (const auto& c : cases) {
    HostRun host;
    // A good request after the bad frame is never read.
    EXPECT_EQ(host.run(c.input + testing::frameJson(kPing)), "") << c.name;
    EXPECT_EQ(host.logLines(),
              std::vector<std::string>{"Starting Standalone Native Host [VERSION 5]"})
        << c.name;
  }
}

TEST(LegacyHostLoop, SkipsRequestsWithoutATextTypeAndAnswersTheNext) {
  const Json skipped[] = {
      Json::object(), {{"type", 5}}, {{"type", nullptr}}, {{"type", {"ping"}}}, {{"Type", "ping"}}};
  for (const auto& request : skipped) {
    HostRun host;
    EXPECT_EQ(host.replies(testing::frameJson(request) + testing::frameJson(kPing)),
              std::vector<Json>{kPong})
        << request;
    EXPECT_EQ(
        host.logLines(),
        (std::vector<std::string>{"Starting Standalone Native Host [VERSION 5]", "Received: ping"}))
        << request;
  }
}

TEST(LegacyHostLoop, AnswersUnknownTypesWithoutNamingThem) {
  for (const char* type : {"PING", "Ping", "getcolors", "syncRequest", "", "pong"}) {
    HostRun host;
    EXPECT_EQ(host.replies(testing::frameJson({{"type", type}})),
              std::vector<Json>{(Json{{"type", "error"}, {"message", "Unknown command"}})})
        << type;
    EXPECT_EQ(host.logLines().back(), std::string("Received: ") + type);
  }
}

TEST(LegacyHostLoop, IgnoresOtherKeysOfARequest) {
  HostRun host;
  EXPECT_EQ(host.replies(testing::frameJson({{"type", "ping"}, {"message", 1}, {"pid", 2}})),
            std::vector<Json>{kPong});
}

TEST(LegacyHostLoop, ReadsAFrameWhoseBodyArrivesAfterALargeAnnouncement) {
  // No size limit: a body above the browser host's 1 MiB is still read.
  HostRun host;
  Json big = {{"type", "ping"}, {"padding", std::string(2u << 20, 'p')}};
  EXPECT_EQ(host.replies(testing::frameJson(big)), std::vector<Json>{kPong});
}

TEST(LegacyHostLoop, StopsWhenTheBrowserHasClosedTheOutput) {
  signal(SIGPIPE, SIG_IGN);
  HostRun host;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  ScratchFile in;
  std::string input;
  for (int i = 0; i < 3; ++i) input += testing::frameJson(kPing);
  testing::writeFile(in.path, input);
  host.options.inputFd = in.fd;
  host.options.outputFd = pipeFds[1];
  EXPECT_EQ(runHost(host.options), 0);
  close(pipeFds[1]);
  // The first failed reply ends the loop: the later pings are never read.
  EXPECT_EQ(host.logLines(), (std::vector<std::string>{
                                 "Starting Standalone Native Host [VERSION 5]", "Received: ping"}));
}

// --- setColors through the loop -------------------------------------------------------------

Json validTemplates() {
  return Json::array({{{"id", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
                       {"name", "T"},
                       {"colors", {{{"id", kC1}, {"name", "c"}, {"hex", "#000"}}}}}});
}

TEST(LegacyHostSetColors, RefusesAMalformedRequestWithoutTouchingThePreferences) {
  struct Case {
    const char* name;
    Json request;
  };
  const Json templates = validTemplates();
  const Case cases[] = {
      {"no templates", {{"activeTemplateId", kT1}}},
      {"templates an object", {{"templates", {{"a", 1}}}, {"activeTemplateId", kT1}}},
      {"templates a string", {{"templates", "[]"}, {"activeTemplateId", kT1}}},
      {"templates null", {{"templates", nullptr}, {"activeTemplateId", kT1}}},
      {"one element a number", {{"templates", {templates[0], 7}}, {"activeTemplateId", kT1}}},
      {"one element an array",
       {{"templates", {Json::array(), templates[0]}}, {"activeTemplateId", kT1}}},
      {"no active id", {{"templates", templates}}},
      {"active id null", {{"templates", templates}, {"activeTemplateId", nullptr}}},
      {"active id a number", {{"templates", templates}, {"activeTemplateId", 1}}},
      {"active id an array", {{"templates", templates}, {"activeTemplateId", {kT1}}}},
  };
  for (const auto& c : cases) {
    HostRun host;
    test::writePlist(
        host.prefsPath,
        {{"colorTemplates", "[]"}, {"activeTemplateId", "A"}, {"colorLastModified", 5.5}},
        {"colorTemplates"});
    const std::string before = testing::readFile(host.prefsPath);
    Json request = c.request;
    request["type"] = "setColors";
    EXPECT_EQ(
        host.replies(testing::frameJson(request)),
        std::vector<Json>{(Json{
            {"type", "setColorsResult"}, {"success", false}, {"error", "Invalid message format"}})})
        << c.name;
    EXPECT_EQ(testing::readFile(host.prefsPath), before) << c.name;
    EXPECT_EQ(host.logLines().back(), "setColors: Invalid message format") << c.name;
  }
}

TEST(LegacyHostSetColors, SavesAValidRequestAndReportsSuccess) {
  HostRun host;
  test::writePlist(host.prefsPath, {{"colorLastModified", 1700000000000.5}});
  Json request = {{"type", "setColors"},
                  {"templates", validTemplates()},
                  {"activeTemplateId", "kept as sent"},
                  {"lastModified", 99}};
  std::vector<Json> replies =
      host.replies(testing::frameJson(request) + testing::frameJson({{"type", "getColors"}}));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], (Json{{"type", "setColorsResult"}, {"success", true}}));
  EXPECT_EQ(replies[1], (Json{{"type", "colors"},
                              {"activeTemplateId", "kept as sent"},
                              {"templates",
                               {{{"id", kT1},
                                 {"name", "T"},
                                 {"colors", {{{"id", kC1}, {"name", "c"}, {"hex", "#000"}}}}}}}}));
  EXPECT_EQ(test::readPlist(host.prefsPath)["colorLastModified"], 1700000000000.5);
  EXPECT_EQ(host.logLines(),
            (std::vector<std::string>{
                "Starting Standalone Native Host [VERSION 5]", "Received: setColors",
                "Saved 1 templates from Chrome to Mac preferences", "Received: getColors",
                "Read 1 templates via CFPreferences"}));
}

TEST(LegacyHostSetColors, AcceptsAnEmptyListAndAnEmptyActiveId) {
  HostRun host;
  Json request = {{"type", "setColors"}, {"templates", Json::array()}, {"activeTemplateId", ""}};
  EXPECT_EQ(host.replies(testing::frameJson(request)),
            std::vector<Json>{(Json{{"type", "setColorsResult"}, {"success", true}})});
  Json stored = test::readPlist(host.prefsPath);
  EXPECT_EQ(stored["colorTemplates"]["data"], "[]");
  EXPECT_EQ(stored["activeTemplateId"], "");
}

TEST(LegacyHostSetColors, ReportsFailureWhenThePreferencesCannotBeWritten) {
  HostRun host;
  fs::create_directories(host.prefsPath);
  Json request = {{"type", "setColors"}, {"templates", Json::array()}, {"activeTemplateId", ""}};
  EXPECT_EQ(host.replies(testing::frameJson(request)),
            std::vector<Json>{(Json{{"type", "setColorsResult"}, {"success", false}})});
}

TEST(LegacyHostSetColors, WhatAFailedSaveSetIsNotReadByTheNextRequest) {
  HostRun host;
  fs::create_directories(host.prefsPath);
  Json request = {
      {"type", "setColors"}, {"templates", validTemplates()}, {"activeTemplateId", "lost"}};
  std::vector<Json> replies =
      host.replies(testing::frameJson(request) + testing::frameJson({{"type", "getColors"}}));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], (Json{{"type", "setColorsResult"}, {"success", false}}));
  EXPECT_EQ(replies[1],
            (Json{{"type", "colors"}, {"activeTemplateId", ""}, {"templates", Json::array()}}));
}

// Keeps what it is given in memory, standing in for the system's preferences store.
struct MemoryStore {
  static inline std::map<std::string, plist::ValuePtr, std::less<>> values;
  static plist::ValuePtr copyValue(const prefs::PreferencesDomain&, std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? nullptr : it->second;
  }
  static std::vector<plist::ValuePtr> copyValues(const prefs::PreferencesDomain& domain,
                                                 std::span<const std::string_view> keys) {
    std::vector<plist::ValuePtr> found;
    for (std::string_view key : keys) found.push_back(copyValue(domain, key));
    return found;
  }
  static bool store(const prefs::PreferencesDomain&, const std::vector<prefs::Change>& changes) {
    for (const prefs::Change& change : changes) values[change.key] = change.value;
    return true;
  }
};

TEST(LegacyHostSetColors, TheAppDomainLivesWhereTheOptionsPlaceIt) {
  const Json request = {
      {"type", "setColors"}, {"templates", validTemplates()}, {"activeTemplateId", "placed"}};
  const std::string input =
      testing::frameJson(request) + testing::frameJson({{"type", "getColors"}});
  {
    // Under the options' home, whatever $HOME says.
    HostRun host;
    const std::string other = host.home.path() + "/other";
    host.options.home = other;
    std::vector<Json> replies = host.replies(input);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["activeTemplateId"], "placed");
    EXPECT_FALSE(fs::exists(host.prefsPath));
    EXPECT_EQ(
        test::readPlist(other + "/Library/Preferences/" + kDomain + ".plist")["activeTemplateId"],
        "placed");
  }
  {
    // Through the options' store: no file at all.
    static const prefs::PreferencesBackend memory{MemoryStore::copyValue, MemoryStore::copyValues,
                                                  MemoryStore::store};
    MemoryStore::values.clear();
    HostRun host;
    host.options.preferences = &memory;
    std::vector<Json> replies = host.replies(input);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["success"], true);
    EXPECT_EQ(replies[1]["activeTemplateId"], "placed");
    EXPECT_EQ(replies[1]["templates"].size(), 1u);
    EXPECT_FALSE(fs::exists(host.prefsPath));
    EXPECT_EQ(MemoryStore::values.size(), 2u);
  }
}

// --- getStatus with a stand-in process-lookup tool --------------------------------------------

// Writes an executable shell script standing in for pgrep.
std::string fakePgrep(const testing::TempHome& home, const std::string& body) {
  std::string path = home.path() + "/fake-pgrep";
  testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0700);
  return path;
}

TEST(LegacyHostStatus, RunningWhenTheToolWritesAnythingWhateverItsExitStatus) {
  struct Case {
    const char* name;
    std::string script;
    bool running;
    std::string logLine;
  };
  const Case cases[] = {
      {"two ids", "printf '123\\n456\\n'", true, "Found Main App PID(s): 123 456 "},
      {"output and failure status", "printf '77\\n'; exit 1", true, "Found Main App PID(s): 77 "},
      {"nothing, status 0", "exit 0", false, "pgrep found no 'Tintdock' process"},
      {"nothing, status 1", "exit 1", false, "pgrep found no 'Tintdock' process"},
      {"not UTF-8", "printf '\\377\\n'", false, "pgrep found no 'Tintdock' process"},
  };
  for (const auto& c : cases) {
    HostRun host;
    host.options.pgrepPath = fakePgrep(host.home, c.script);
    EXPECT_EQ(getStatus(host.options), c.running) << c.name;
    EXPECT_EQ(host.logLines().back(), c.logLine) << c.name;
  }
}

TEST(LegacyHostStatus, PassesTheExactMatchFlagAndTheConfiguredName) {
  HostRun host;
  std::string argsFile = host.home.path() + "/args";
  host.options.mainAppProcessName = "Other App";
  host.options.pgrepPath = fakePgrep(host.home, "printf '%s|' \"$@\" > '" + argsFile + "'");
  EXPECT_FALSE(getStatus(host.options));
  EXPECT_EQ(testing::readFile(argsFile), "-x|Other App|");
  EXPECT_EQ(host.logLines().back(), "pgrep found no 'Other App' process");
}

TEST(LegacyHostStatus, AToolThatCannotStartIsLoggedAndCountsAsNotRunning) {
  HostRun host;  // its pgrep path names no file
  EXPECT_FALSE(getStatus(host.options));
  EXPECT_EQ(host.logLines().back().rfind("pgrep failed: ", 0), 0u) << host.logLines().back();
}

TEST(LegacyHostStatus, ReplyHasExactlyThreeKeysAndTheHostsOwnPid) {
  for (bool running : {false, true}) {
    HostRun host;
    host.options.pgrepPath = fakePgrep(host.home, running ? "echo 1" : "true");
    EXPECT_EQ(
        host.replies(testing::frameJson({{"type", "getStatus"}})),
        std::vector<Json>{(Json{
            {"type", "status"}, {"isRunning", running}, {"pid", static_cast<int>(getpid())}})});
  }
}

TEST(LegacyHostStatus, TheToolsErrorsGoToTheHostsStandardError) {
  HostRun host;
  host.options.pgrepPath = fakePgrep(host.home, "echo 'pgrep complains' >&2");
  ScratchFile capture;
  int saved = dup(2);
  dup2(capture.fd, 2);
  bool running = getStatus(host.options);
  dup2(saved, 2);
  close(saved);
  EXPECT_FALSE(running);
  EXPECT_EQ(capture.contents(), "pgrep complains\n");
}

}  // namespace
}  // namespace tintdock::legacy
