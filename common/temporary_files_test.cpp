#include "common/temporary_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "testing/testing.h"

namespace tintdock::files {
namespace {

namespace fs = std::filesystem;
using tintdock::testing::readFile;
using tintdock::testing::TempHome;
using tintdock::testing::writeFile;

constexpr const char* kTarget = "prefs.plist";

// Sets the modification time of `path` (not of what a link names) to `age` ago.
void ageBy(const std::string& path, std::chrono::seconds age) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time(nullptr) - age.count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> temporariesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename();
    if (name.find(kTemporaryInfix) != std::string::npos) names.push_back(name);
  }
  return names;
}

constexpr auto kOld = std::chrono::minutes(11);

struct LeftoverCase {
  const char* name;  // entry beside kTarget
  const char* what;  // how it is made
  std::chrono::seconds age;
  bool removed;
};

// Makes the entry of `c` in `folder`; returns a descriptor the case keeps open, or -1.
int makeEntry(const std::string& folder, const LeftoverCase& c) {
  const std::string path = folder + "/" + c.name;
  const std::string what = c.what;
  int held = -1;
  if (what == "file" || what == "unreadable file" || what == "locked file" ||
      what == "other owner's file") {
    writeFile(path, "leftover");
    if (what == "unreadable file") chmod(path.c_str(), 0);
    if (what == "other owner's file") {
      EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    if (what == "locked file") {
      // Another open file description, as another process's would be: flock() tells them
      // apart within one process too.
      held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
  } else if (what == "link") {
    writeFile(folder + "/linked", "keep");
    fs::create_symlink("linked", path);
  } else if (what == "folder") {
    fs::create_directory(path);
  } else if (what == "fifo") {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  if (c.age.count() != 0) ageBy(path, c.age);
  return held;
}

TEST(StaleTemporaryFiles, NextWriteRemovesOnlyOurOwnOldUnheldOnes) {
  const std::vector<LeftoverCase> cases = {
      {"prefs.plist.tmp-AbC123", "file", kOld, true},
      {"prefs.plist.tmp-zz9ZZ0", "unreadable file", kOld, true},  // its age alone decides
      {"prefs.plist.tmp-Fresh1", "file", std::chrono::seconds(0), false},
      {"prefs.plist.tmp-Nine00", "file", std::chrono::minutes(9), false},
      {"prefs.plist.tmp-Futur1", "file", -std::chrono::hours(1), false},
      {"prefs.plist.tmp-Held01", "locked file", kOld, false},
      {"prefs.plist.tmp-Other1", "other owner's file", kOld, false},
      {"prefs.plist.tmp-Link01", "link", kOld, false},
      {"prefs.plist.tmp-Dir001", "folder", kOld, false},
      {"prefs.plist.tmp-Fifo01", "fifo", kOld, false},
      {"other.plist.tmp-AbC123", "file", kOld, false},
      {"xprefs.plist.tmp-AbC123", "file", kOld, false},
      {"prefs.plist.tmp-AbC12", "file", kOld, false},
      {"prefs.plist.tmp-AbC1234", "file", kOld, false},
      {"prefs.plist.tmp-AbC_23", "file", kOld, false},
      {"prefs.plist.tmp-AbC.23", "file", kOld, false},
      {"prefs.plist.tmp.AbC123", "file", kOld, false},
      {"prefs.plist.migration.AbC123", "file", kOld, false},
  };
  TempHome home;
  const std::string folder = home.path() + "/prefs";
  fs::create_directory(folder);
  const bool root = geteuid() == 0;  // only root can make a file another user owns
  std::vector<int> held;
  for (const auto& c : cases) {
    if (std::string(c.what) == "other owner's file" && !root) continue;
    held.push_back(makeEntry(folder, c));
  }

  ASSERT_TRUE(writeFileAtomically(folder + "/" + kTarget, "new").ok);

  EXPECT_EQ(readFile(folder + "/" + kTarget), "new");
  for (const auto& c : cases) {
    if (std::string(c.what) == "other owner's file" && !root) continue;
    const bool exists = fs::exists(fs::symlink_status(folder + "/" + c.name));
    EXPECT_EQ(exists, !c.removed) << c.name << " (" << c.what << ")";
  }
  EXPECT_EQ(readFile(folder + "/linked"), "keep");
  for (int fd : held) {
    if (fd >= 0) close(fd);
  }
}

TEST(StaleTemporaryFiles, AreRemovedFromTheFolderOfALinkedTarget) {
  // The writer puts its temporary file beside the file a link names, so leftovers are there.
  TempHome home;
  const std::string h = home.path();
  fs::create_directory(h + "/dotfiles");
  writeFile(h + "/dotfiles/prefs.plist", "old");
  fs::create_symlink("dotfiles/prefs.plist", h + "/prefs.plist");
  writeFile(h + "/dotfiles/prefs.plist.tmp-Left01", "leftover");
  ageBy(h + "/dotfiles/prefs.plist.tmp-Left01", kOld);
  ASSERT_TRUE(writeFileAtomically(h + "/prefs.plist", "new").ok);
  EXPECT_EQ(temporariesIn(h + "/dotfiles"), std::vector<std::string>{});
  EXPECT_EQ(readFile(h + "/prefs.plist"), "new");
}

TEST(StaleTemporaryFiles, AWriterInProgressKeepsItsOwnFile) {
  TempHome home;
  const std::string target = home.path() + "/" + kTarget;
  TemporaryFile live(target);
  ASSERT_TRUE(live.valid());
  ageBy(live.path(), kOld);  // as a writer stopped for a long time would look
  EXPECT_EQ(removeStaleTemporaryFiles(target), 0);
  EXPECT_TRUE(fs::exists(live.path()));
}

TEST(TemporaryFile, IsRemovedUnlessRenamedIntoPlace) {
  TempHome home;
  const std::string target = home.path() + "/" + kTarget;
  std::string path;
  {
    TemporaryFile abandoned(target);
    ASSERT_TRUE(abandoned.valid());
    path = abandoned.path();
    EXPECT_EQ(path.rfind(target + ".tmp-", 0), 0u) << path;
    EXPECT_EQ(path.size(), target.size() + 11);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  {
    TemporaryFile kept(target);
    ASSERT_TRUE(writeAll(kept.fd(), "whole"));
    ASSERT_TRUE(kept.close());
    ASSERT_TRUE(kept.renameTo(target));
    EXPECT_FALSE(kept.valid());
  }
  EXPECT_EQ(readFile(target), "whole");
  {
    TemporaryFile refused(target);
    EXPECT_FALSE(refused.renameTo(target, /*replaceExisting=*/false));
    EXPECT_TRUE(refused.valid());
  }
  EXPECT_EQ(readFile(target), "whole");
  EXPECT_EQ(temporariesIn(home.path()), std::vector<std::string>{});
}

// ---- Termination signals --------------------------------------------------------------------

struct SignalCase {
  const char* name;
  int signal;
  // Run in the child before the temporary file is made (after the handler is installed).
  std::function<void()> setUp;
};

// Runs a child that installs the handler, makes a temporary file of `target` and waits; the
// parent sends `c.signal` once the file exists. Returns the child's wait status.
int killWriterWaiting(const std::string& target, const SignalCase& c) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    removeTemporaryFilesOnTermination();
    if (c.setUp) c.setUp();
    TemporaryFile temp(target);
    char byte = temp.valid() ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1) _exit(90);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, 1) << "the child could not make its temporary file";
  kill(child, c.signal);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(TerminationSignal, RemovesTheTemporaryFileAndEndsByTheSignal) {
  const std::vector<SignalCase> cases = {
      {"SIGTERM", SIGTERM, nullptr},
      {"SIGINT", SIGINT, nullptr},
      {"SIGHUP", SIGHUP, nullptr},
      // The thread that made the file blocks the signal, so another thread takes it.
      {"SIGTERM taken by another thread", SIGTERM,
       [] {
         std::thread([] {
           for (;;) pause();
         }).detach();
         blockTerminationSignalsInThisThread();
       }},
      // Installed twice: still the handler, not a loop of handlers.
      {"SIGTERM, handler installed twice", SIGTERM, [] { removeTemporaryFilesOnTermination(); }},
  };
  for (const auto& c : cases) {
    TempHome home;
    const std::string target = home.path() + "/" + kTarget;
    const int status = killWriterWaiting(target, c);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << c.name << ": wait status " << status;
    EXPECT_EQ(temporariesIn(home.path()), std::vector<std::string>{}) << c.name;
  }
}

TEST(TerminationSignal, AnIgnoredSignalStaysIgnored) {
  // nohup starts a program with SIGHUP ignored; the handler must not take that away.
  TempHome home;
  const std::string target = home.path() + "/" + kTarget;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    signal(SIGHUP, SIG_IGN);
    removeTemporaryFilesOnTermination();
    TemporaryFile temp(target);
    // Tells the parent once SIGHUP has come and gone.
    if (write(ready[1], "1", 1) != 1) _exit(90);
    raise(SIGHUP);
    if (write(ready[1], "2", 1) != 1) _exit(91);
    for (;;) pause();
  }
  close(ready[1]);
  char got[2] = {0, 0};
  EXPECT_EQ(read(ready[0], &got[0], 1), 1);
  EXPECT_EQ(read(ready[0], &got[1], 1), 1);
  close(ready[0]);
  EXPECT_EQ(got[1], '2') << "SIGHUP ended the child";
  EXPECT_EQ(temporariesIn(home.path()).size(), 1u);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(temporariesIn(home.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tintdock::files
