// Faults: a full disk under each writer, a helper killed in the middle of its writes, many
// writers at once, peers that close their end while a reply is being written, and a
// process-lookup tool that is missing, hangs or prints garbage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "browser-host/commands.h"
#include "browser-host/detection.h"
#include "browser-host/migration.h"
#include "browser-host/preference_files.h"
#include "browser-host/template_update.h"
#include "common/home.h"
#include "json/tree.h"
#include "legacy-host/legacy_colors.h"
#include "legacy-host/legacy_host.h"
#include "mcp-server/server.h"
#include "mcp-server/usage_record.h"
#include "prefs/preferences.h"
#include "support.h"
#include "testing/browser_trees.h"
#include "testing/legacy_trees.h"
#include "testing/mcp_trees.h"
#include "testing/preference_file.h"
#include "testing/testing.h"

namespace tintdock::reliability {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using Clock = std::chrono::steady_clock;

// Writes to a child that has been killed must fail with EPIPE, not end the test.
const bool kIgnoreSigpipe = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

std::string preferencesFolder(const TempHome& home) { return home.path() + "/Library/Preferences"; }
std::string regularPath(const TempHome& home) {
  return preferencesFolder(home) + "/" + kDomain + ".plist";
}

std::string storedTemplates(const std::string& path) {
  prefs::Loaded loaded = tintdock::testing::loadDictionary(path);
  if (loaded.status != files::ReadStatus::Ok) return "<unreadable>";
  const plist::Value* v = loaded.root->find("colorTemplates");
  return v && v->data() ? v->data()->bytes : "<none>";
}

std::string encoded(const std::vector<model::ColorTemplate>& t,
                    model::ColorKeys keys = model::ColorKeys::Full) {
  return model::encodeTemplates(t, keys).value();
}

// ---- Full disk -----------------------------------------------------------------------------

// Runs `body` in a child in which `folder` is a 64 KiB file system of its own (a tmpfs in a
// private mount namespace); when the body calls `arm`, the space left there shrinks to
// `roomBytes` (a filler file takes the rest), so that a larger write runs out of space for
// real. Without the privilege for a namespace, `arm` sets a file-size limit of `roomBytes`
// instead, which makes a larger write fail part-way as a full disk would. Returns the body's
// status and how the disk was made full.
std::pair<int, std::string> withFullDisk(
    const std::string& folder, size_t roomBytes,
    const std::function<int(const std::function<void()>&)>& body) {
  fs::create_directories(folder);
  std::optional<int> tmpfs = inMountNamespace([&] {
#ifdef __linux__
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return 77;
#else
    return 77;  // no private mount namespace: the file-size limit below stands in
#endif
    return body([&] {
      struct statvfs vfs;
      if (statvfs(folder.c_str(), &vfs) != 0) return;
      const size_t free = vfs.f_bavail * vfs.f_frsize;
      if (free <= roomBytes) return;
      std::string filler(free - roomBytes, 'f');
      FILE* f = fopen((folder + "/filler").c_str(), "wb");
      if (!f) return;
      fwrite(filler.data(), 1, filler.size(), f);
      fclose(f);
    });
  });
  if (tmpfs && *tmpfs != 77) return {*tmpfs, "64 KiB tmpfs"};
  pid_t child = fork();
  if (child == 0) {
    _exit(runGuarded([&] {
      return body([roomBytes] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit small {
          static_cast<rlim_t>(roomBytes), static_cast<rlim_t>(roomBytes)
        };
        setrlimit(RLIMIT_FSIZE, &small);
      });
    }));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, "file-size limit (short writes)"};
}

// The file must hold exactly `expected` under colorTemplates, keep the main application's keys,
// and no temporary file may be left beside it.
int expectFile(const std::string& path, const std::string& expected, const char* step) {
  if (std::string problem = checkKeepsForeignKeys(path); !problem.empty()) {
    std::cerr << step << ": the preference file " << problem << "\n";
    return 1;
  }
  if (storedTemplates(path) != expected) {
    std::cerr << step << ": colorTemplates is neither the old nor the whole new list\n";
    return 2;
  }
  for (const std::string& name : entriesOf(fs::path(path).parent_path())) {
    if (name.find(".tmp-") != std::string::npos || name.find(".migration.") != std::string::npos) {
      std::cerr << step << ": a temporary file was left behind: " << name << "\n";
      return 3;
    }
  }
  return 0;
}

TEST(FullDisk, HelperKeepsTheOldFileThenWritesTheWholeNewOne) {
  TempHome home;
  const auto old = makeTemplates(2, 2, "old");
  const auto big = makeTemplates(200, 10, "big");   // ~240 KB stored: does not fit
  const auto small = makeTemplates(3, 3, "small");  // fits
  auto [status, how] = withFullDisk(preferencesFolder(home), 16 * 1024, [&](auto arm) {
    testing::writePlist(regularPath(home), preferenceDictionary(encoded(old), "old", 1));
    std::vector<std::string> log;
    auto store = browser::makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences(),
                                              [&](std::string_view l) { log.emplace_back(l); });
    arm();
    browser::setColors(store, wireTemplates(big), "big", 2);
    bool failed = std::any_of(log.begin(), log.end(),
                              [](auto& l) { return l.rfind("Failed to write plist: ", 0) == 0; });
    if (!failed) return 10;
    if (int rc = expectFile(regularPath(home), encoded(old), "after the large write")) return rc;
    browser::setColors(store, wireTemplates(small), "small", 3);
    return expectFile(regularPath(home), encoded(small), "after the small write");
  });
  RecordProperty("disk", how);
  EXPECT_EQ(status, 0) << "full disk made by " << how;
}

TEST(FullDisk, LegacyHostReportsFailureAndKeepsTheOldFile) {
  TempHome home;
  const auto old = makeTemplates(2, 2, "old");
  const auto big = makeTemplates(200, 10, "big");
  const auto small = makeTemplates(3, 3, "small");
  auto [status, how] = withFullDisk(preferencesFolder(home), 16 * 1024, [&](auto arm) {
    testing::writePlist(regularPath(home),
                        preferenceDictionary(encoded(old, model::ColorKeys::Basic), "old", 1));
    prefs::PreferencesDomain preferences = fileDomain();
    arm();
    auto quiet = [](std::string_view) {};
    if (legacy::setColors(wireTemplates(big, model::ColorKeys::Basic), "big", preferences, quiet))
      return 10;
    if (int rc = expectFile(regularPath(home), encoded(old, model::ColorKeys::Basic),
                            "after the large write")) {
      return rc;
    }
    if (!legacy::setColors(wireTemplates(small, model::ColorKeys::Basic), "small", preferences,
                           quiet))
      return 11;
    return expectFile(regularPath(home), encoded(small, model::ColorKeys::Basic),
                      "after the small write");
  });
  RecordProperty("disk", how);
  EXPECT_EQ(status, 0) << "full disk made by " << how;
}

TEST(FullDisk, UsageRecordIsKeptAndTheToolCallStillAnswered) {
  TempHome home;
  const std::string folder = home.path() + "/Library/Application Support/TintDock";
  auto [status, how] = withFullDisk(folder, 0, [&](auto arm) {
    auto server = mcp::makeServer({"TintdockMCP", "--client", "cursor"}, {home.path()});
    const std::string before = R"({"other":1.5})";
    testing::writeFile(server.usageRecordPath, before);
    arm();
    auto reply = mcp::replyToRequest(
        server,
        Json::parse(
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_palettes"}})"));
    if (!reply || !reply->contains("result")) return 10;
    if (testing::readFile(server.usageRecordPath) != before) return 11;
    for (const auto& name : entriesOf(folder)) {
      if (name != "filler" && name != "ai-tool-last-used.json") return 12;
    }
    return 0;
  });
  RecordProperty("disk", how);
  EXPECT_EQ(status, 0) << "full disk made by " << how;
}

TEST(FullDisk, MigrationLeavesNoPartialCopy) {
  TempHome home;
  auto [status, how] = withFullDisk(preferencesFolder(home), 16 * 1024, [&](auto arm) {
    // The old file (about 30 KB) is larger than the space left.
    const auto big = makeTemplates(25, 10, "old id");
    testing::writePlist(preferencesFolder(home) + "/tintdock.Tintdock.plist",
                        preferenceDictionary(encoded(big), "x", 1));
    std::vector<std::string> log;
    auto store = browser::makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences(),
                                              [&](std::string_view l) { log.emplace_back(l); });
    arm();
    browser::migratePreferences(store);
    bool failed = std::any_of(log.begin(), log.end(),
                              [](auto& l) { return l.rfind("Migration failed: ", 0) == 0; });
    if (!failed) return 10;
    if (fs::exists(regularPath(home))) return 11;  // no truncated copy in place of the file
    for (const auto& name : entriesOf(preferencesFolder(home))) {
      if (name.find(".tmp-") != std::string::npos) return 12;
    }
    return 0;
  });
  RecordProperty("disk", how);
  EXPECT_EQ(status, 0) << "full disk made by " << how;
}

// ---- Killed while writing ------------------------------------------------------------------

// The helper, in its loop run, receives a stream of large setColors requests and is killed at
// a random moment. Whatever moment it dies at, the file holds one complete generation: the
// templates, active id and time of the same request, and every other key.
TEST(KilledHelper, PreferenceFileIsAlwaysOneWholeGeneration) {
  TempHome home;
  testing::StandInMainApp app;  // the loop run reads request after request
  const std::string path = regularPath(home);
  constexpr int kGenerations = 6;
  constexpr int kRounds = 16;
  std::mt19937 random(20240611);
  std::map<int, int> outcomes;  // generation found -> rounds
  int strayTemporaries = 0;

  // Round 0 is not killed: it measures how long the whole stream takes on this machine (a
  // sanitizer build is many times slower), and the kills then fall anywhere within that time.
  std::chrono::milliseconds streamTime{0};
  for (int round = 0; round <= kRounds; ++round) {
    std::vector<std::string> expected;
    std::vector<std::string> frames;
    for (int g = 0; g <= kGenerations; ++g) {
      auto t = makeTemplates(g == 0 ? 2 : 150, g == 0 ? 2 : 30,
                             "r" + std::to_string(round) + "g" + std::to_string(g));
      expected.push_back(encoded(t));
      if (g > 0) {
        frames.push_back(frame({{"type", "setColors"},
                                {"templates", wireTemplates(t)},
                                {"activeTemplateId", "active " + std::to_string(g)},
                                {"lastModified", 1000.0 * g}}));
      }
    }
    testing::writePlist(path, preferenceDictionary(expected[0], "active 0", 0));

    const auto start = Clock::now();
    Child helper(testing::helperPath());
    std::thread writer([&] {
      for (const auto& f : frames) {
        if (!helper.write(f)) break;
      }
      if (round == 0) helper.closeIn();
    });
    if (round == 0) {
      auto replies = testing::parseFrames(helper.readAll(120s));
      streamTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      writer.join();
      helper.wait();
      ASSERT_EQ(replies.size(), static_cast<size_t>(kGenerations));
      ASSERT_EQ(storedTemplates(path), expected.back());
      continue;
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(random() % (streamTime.count() + streamTime.count() / 10 + 1)));
    helper.kill(SIGKILL);
    helper.wait();
    writer.join();

    ASSERT_EQ(checkKeepsForeignKeys(path), "") << "round " << round;
    const std::string stored = storedTemplates(path);
    auto found = std::find(expected.begin(), expected.end(), stored);
    ASSERT_NE(found, expected.end()) << "round " << round << ": templates of no single request";
    const int g = static_cast<int>(found - expected.begin());
    prefs::Loaded loaded = tintdock::testing::loadDictionary(path);
    EXPECT_EQ(loaded.root->find("activeTemplateId")->string()->text, "active " + std::to_string(g));
    EXPECT_EQ(loaded.root->find("colorLastModified")->number().value_or(-1), 1000.0 * g);
    ++outcomes[g];
    for (const auto& name : entriesOf(preferencesFolder(home))) {
      if (name.find(".tmp-") != std::string::npos) {
        ++strayTemporaries;
        fs::remove(preferencesFolder(home) + "/" + name);
      }
    }
  }
  // An independent reader agrees that the last file is a whole property list.
  EXPECT_NO_THROW(testing::python("plistlib.loads(open(sys.argv[1],'rb').read())", {path}));
  std::string summary;
  for (auto [g, n] : outcomes) summary += "gen" + std::to_string(g) + "=" + std::to_string(n) + " ";
  RecordProperty("outcomes", summary);
  RecordProperty("stray_temporaries", strayTemporaries);
  RecordProperty("stream_ms", static_cast<int>(streamTime.count()));
  std::cout << "whole stream " << streamTime.count()
            << " ms; generations found after the kills: " << summary
            << "; temporary files left by a kill: " << strayTemporaries << "\n";
  // The kills did land during the writes, not only before the first one.
  EXPECT_GT(outcomes.size(), 1u);
}

// ---- Terminated while writing --------------------------------------------------------------

// A preference file with a large data value of the main application's (as a user's can hold),
// so that rewriting it takes a while.
constexpr size_t kLargeValue = 32u << 20;

struct Interruption {
  bool sawTemporary = false;  // the signal was sent while a temporary file existed
  Child::Status status;
  std::vector<std::string> temporaries;  // left in the folder afterwards
  std::string stored;                    // colorTemplates afterwards
  std::string problem;                   // what is wrong with the rest of the file, if anything
};

// Starts `program`, sends it `request` and, the moment a temporary file appears beside the
// preference file, sends `signal`. The helper answers only after its write, so a reply that
// arrives first means the write was over before the temporary file was seen.
Interruption interruptWrite(const std::string& program, const TempHome& home,
                            const std::string& request, int signal) {
  const std::string folder = preferencesFolder(home);
  // Only the preference file's own: the helper's start-up also writes its defaults beside it.
  const std::string ownPrefix = std::string(kDomain) + ".plist.tmp-";
  Interruption result;
  Child child(program);
  child.write(request);
  const auto deadline = Clock::now() + 60s;
  while (!result.sawTemporary && Clock::now() < deadline) {
    for (const auto& name : entriesOf(folder)) {
      if (name.rfind(ownPrefix, 0) == 0) result.sawTemporary = true;
    }
    pollfd reply{child.out(), POLLIN, 0};
    if (result.sawTemporary || poll(&reply, 1, 0) != 0) break;
    std::this_thread::sleep_for(200us);
  }
  child.kill(signal);
  result.status = child.wait();
  for (const auto& name : entriesOf(folder)) {
    if (name.find(".tmp-") != std::string::npos) result.temporaries.push_back(name);
  }
  const std::string path = regularPath(home);
  result.stored = storedTemplates(path);
  result.problem = checkKeepsForeignKeys(path);
  prefs::Loaded loaded = tintdock::testing::loadDictionary(path);
  const plist::Value* large = loaded.root ? loaded.root->find("largeValue") : nullptr;
  if (!large || !large->data() || large->data()->bytes.size() != kLargeValue) {
    result.problem += " the large value is not the same";
  }
  return result;
}

void writeLargePreferenceFile(const TempHome& home, const std::string& storedTemplates) {
  plist::Dictionary d = preferenceDictionary(storedTemplates, "old", 1);
  plist::setValue(d, "largeValue", plist::makeData(std::string(kLargeValue, 'v')));
  testing::writePlist(regularPath(home), std::move(d));
}

TEST(TerminatedWriter, LeavesNoTemporaryFileAndOneWholePreferenceFile) {
  struct Case {
    const char* name;
    std::function<std::string()> program;
    model::ColorKeys keys;
    int signal;
  };
  const Case cases[] = {
      {"TintDockHelper, SIGTERM", testing::helperPath, model::ColorKeys::Full, SIGTERM},
      {"TintDockHelper, SIGINT", testing::helperPath, model::ColorKeys::Full, SIGINT},
      {"TintDockHelper, SIGHUP", testing::helperPath, model::ColorKeys::Full, SIGHUP},
      {"TintdockHost, SIGTERM", testing::hostPath, model::ColorKeys::Basic, SIGTERM},
  };
  const auto old = makeTemplates(2, 2, "old");
  const auto fresh = makeTemplates(3, 3, "new");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = frame({{"type", "setColors"},
                                       {"templates", wireTemplates(fresh, c.keys)},
                                       {"activeTemplateId", "new"},
                                       {"lastModified", 2.0}});
    // The signal lands after the temporary file is made; whether before its rename depends on
    // the moment, so a few tries are made until one finds the old templates still in place.
    bool landedMidWrite = false;
    for (int attempt = 0; attempt < 4 && !landedMidWrite; ++attempt) {
      TempHome home;
      writeLargePreferenceFile(home, encoded(old, c.keys));
      Interruption run = interruptWrite(c.program(), home, request, c.signal);
      ASSERT_TRUE(run.sawTemporary) << "the write ended before its temporary file was seen";
      EXPECT_EQ(run.temporaries, std::vector<std::string>{});
      EXPECT_TRUE(!run.status.exited && run.status.signal == c.signal) << describe(run.status);
      EXPECT_EQ(run.problem, "");
      ASSERT_TRUE(run.stored == encoded(old, c.keys) || run.stored == encoded(fresh, c.keys))
          << "colorTemplates is neither the old nor the whole new list";
      landedMidWrite = run.stored == encoded(old, c.keys);
    }
    EXPECT_TRUE(landedMidWrite) << "no signal came before the rename";
  }
}

TEST(TerminatedWriter, NextWriteRemovesWhatAKilledWriterLeft) {
  // SIGKILL cannot be caught: the temporary file stays, until a later write finds it stale.
  const auto old = makeTemplates(2, 2, "old");
  const auto fresh = makeTemplates(3, 3, "new");
  const std::string request = frame({{"type", "setColors"},
                                     {"templates", wireTemplates(fresh)},
                                     {"activeTemplateId", "new"},
                                     {"lastModified", 2.0}});
  for (int attempt = 0; attempt < 4; ++attempt) {
    TempHome home;
    writeLargePreferenceFile(home, encoded(old));
    Interruption run = interruptWrite(testing::helperPath(), home, request, SIGKILL);
    ASSERT_TRUE(run.sawTemporary);
    if (run.temporaries.empty()) continue;  // killed after the rename: no leftover to test
    ASSERT_EQ(run.temporaries.size(), 1u);
    ASSERT_EQ(run.problem, "");
    const std::string leftover = preferencesFolder(home) + "/" + run.temporaries[0];
    // Older than any live writer's file could look.
    timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, leftover.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

    testing::RunOptions next;
    next.input = request;
    auto result = testing::runProgram(testing::helperPath(), next);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(storedTemplates(regularPath(home)), encoded(fresh));
    EXPECT_FALSE(fs::exists(leftover));
    return;
  }
  FAIL() << "no kill came before the rename";
}

// ---- Many writers at once ------------------------------------------------------------------

TEST(ConcurrentWriters, FileStaysValidAndKeepsTheApplicationsKeys) {
  TempHome home;
  const std::string path = regularPath(home);
  testing::writePlist(path,
                      preferenceDictionary(encoded(makeTemplates(1, 1, "start")), "start", 1));
  // The legacy hosts log to their fixed file; nothing here depends on it.
  std::map<std::string, std::string> activeFor;  // stored templates -> active id of that writer
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string watcherProblem;
  std::thread watcher([&] {
    while (!done && watcherProblem.empty()) {
      watcherProblem = checkKeepsForeignKeys(path);
      ++reads;
    }
  });

  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 8; ++i) {
      const bool legacy = i % 2 == 1;
      const std::string tag = "r" + std::to_string(round) + "w" + std::to_string(i);
      auto t = makeTemplates(40, 20, tag);
      const auto keys = legacy ? model::ColorKeys::Basic : model::ColorKeys::Full;
      activeFor[encoded(t, keys)] = tag;
      Json request{
          {"type", "setColors"}, {"templates", wireTemplates(t, keys)}, {"activeTemplateId", tag}};
      children.push_back(
          std::make_unique<Child>(legacy ? testing::hostPath() : testing::helperPath()));
      children.back()->write(frame(request));
    }
    for (auto& c : children) c->closeIn();
    for (auto& c : children) {
      std::string replies = c->readAll(30s);
      auto status = c->wait();
      EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
      auto bodies = testing::parseFrames(replies);
      ASSERT_EQ(bodies.size(), 1u);
      EXPECT_EQ(bodies[0]["type"], "setColorsResult");
      EXPECT_EQ(bodies[0]["success"], true);
    }
  }
  done = true;
  watcher.join();
  EXPECT_EQ(watcherProblem, "") << "seen by a reader during the writes";
  EXPECT_GT(reads.load(), 0);
  ASSERT_EQ(checkKeepsForeignKeys(path), "");
  // The last writer's whole change: its templates with its own active id.
  auto it = activeFor.find(storedTemplates(path));
  ASSERT_NE(it, activeFor.end());
  EXPECT_EQ(tintdock::testing::loadDictionary(path).root->find("activeTemplateId")->string()->text,
            it->second);
  EXPECT_NO_THROW(testing::python("plistlib.loads(open(sys.argv[1],'rb').read())", {path}));
}

// ---- Peers that go away --------------------------------------------------------------------

struct GoneCase {
  const char* name;
  std::function<std::string()> program;
  std::string request;       // one request whose reply is far larger than a pipe holds
  size_t readBeforeClosing;  // bytes of the reply read before the peer closes its end
};

TEST(PeerGone, ClosingTheOutputWhileAReplyIsWrittenEndsWithStatusZero) {
  TempHome home;
  // 500 templates of 200 colours: the getColors replies run to megabytes.
  const auto many = makeTemplates(500, 200, "many");
  testing::writePlist(regularPath(home), preferenceDictionary(encoded(many), "x", 5));
  // The MCP server's brand palette: 200 colours, each with its readable and hard lists.
  const GoneCase cases[] = {
      {"TintDockHelper, getColors", testing::helperPath, frame({{"type", "getColors"}}), 4},
      {"TintDockHelper, closed before the reply", testing::helperPath,
       frame({{"type", "getColors"}}), 0},
      {"TintdockHost, getColors", testing::hostPath, frame({{"type", "getColors"}}), 70000},
      {"TintdockHost, closed before the reply", testing::hostPath, frame({{"type", "getColors"}}),
       0},
      {"TintdockMCP, list and brand palette", testing::mcpPath,
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_brand_palette"}})"
       "\n",
       100},
      {"TintdockMCP, closed before the reply", testing::mcpPath,
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
       "\n",
       0},
  };
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c.program());
    if (c.readBeforeClosing == 0) child.closeOut();
    ASSERT_TRUE(child.write(c.request));
    if (c.readBeforeClosing > 0) {
      size_t got = 0;
      while (got < c.readBeforeClosing) {
        std::string part = child.read(c.readBeforeClosing - got);
        ASSERT_FALSE(part.empty()) << "no reply";
        got += part.size();
      }
      child.closeOut();
    }
    // More requests behind it: the program must not stay blocked on the dead pipe.
    child.write(c.request);
    child.closeIn();
    auto status = child.wait(20s);
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  }
}

// ---- A broken process-lookup tool ----------------------------------------------------------

TEST(LookupTool, MissingHangingOrGarbageGivesTheDocumentedAnswers) {
  TempHome home;
  struct Case {
    const char* name;
    std::string body;  // empty: no tool at that path
    bool helperAnswer;
    bool legacyAnswer;
    bool hangs;
  };
  const Case cases[] = {
      {"missing", "", false, false, false},
      {"hangs", "exec sleep 60", false, false, true},
      {"pids, status 0", "echo 4242; exit 0", true, true, false},
      {"garbage text, status 1", "echo 'pgrep: not what you expect'; exit 1", false, true, false},
      {"bytes that are not UTF-8, status 0", "printf '\\377\\376\\375'; exit 0", true, false,
       false},
      {"nothing, status 0", "exit 0", true, false, false},
      {"a flood of output, status 0", "head -c 5000000 /dev/zero | tr '\\0' 7; exit 0", true, true,
       false},
  };
  // Every tool is written before any is run: a script still open for writing while another
  // thread starts a child cannot be executed (ETXTBSY), which would look like a missing tool.
  std::vector<std::string> tools;
  for (const Case& c : cases) {
    tools.push_back(c.body.empty()
                        ? home.path() + "/absent"
                        : writeTool(home.path(), "tool" + std::to_string(tools.size()), c.body));
  }
  std::vector<std::future<std::string>> results;
  for (const Case& c : cases) {
    const std::string tool = tools[results.size()];
    results.push_back(std::async(std::launch::async, [&c, tool, &home] {
      std::string problems;
      auto start = Clock::now();
      bool helper = browser::isMainAppRunning(tool, "Tintdock");
      auto helperTime = Clock::now() - start;
      legacy::HostOptions options;
      options.debugLog.path = home.path() + "/legacy.log";
      options.debugLog.errFd = -1;
      options.pgrepPath = tool;
      options.mainAppProcessName = "Tintdock";
      start = Clock::now();
      bool legacyAnswer = legacy::getStatus(options);
      auto legacyTime = Clock::now() - start;
      if (helper != c.helperAnswer) problems += " helper answered " + std::to_string(helper);
      if (legacyAnswer != c.legacyAnswer)
        problems += " legacy answered " + std::to_string(legacyAnswer);
      // Hung: both give up after the 5-second bound (with a grace period), never before.
      auto bound = c.hangs ? 8s : 3s;
      if (helperTime > bound || legacyTime > bound) problems += " took too long";
      if (c.hangs && (helperTime < 4500ms || legacyTime < 4500ms)) problems += " gave up early";
      return problems;
    }));
  }
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].get(), "") << cases[i].name;
  }
  // No child is left behind, hung or not.
  EXPECT_EQ(testing::python(R"(
import os, subprocess
left = 0
ps = subprocess.run(['ps', '-A', '-o', 'ppid=,comm='], capture_output=True, text=True).stdout
for line in ps.splitlines():
    ppid, _, name = line.strip().partition(' ')
    if ppid == str(os.getppid()) and 'sleep' in os.path.basename(name.strip()):
        left += 1
print(left)
)"),
            "0\n");
}

}  // namespace
}  // namespace tintdock::reliability
