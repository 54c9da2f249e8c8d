#include "common/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/testing.h"

// The writer sets the mode of its temporary file after writing it and before putting it in
// place. Armed with a path, this stand-in for fchmod first creates a file there, as another
// process could at that moment, then does the real work.
namespace {
std::atomic<const char*> appearBeforeChmod{nullptr};
}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
  if (const char* path = appearBeforeChmod.exchange(nullptr)) {
    int other = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (other >= 0) {
      (void)!write(other, "theirs", 6);
      close(other);
    }
  }
  using Fchmod = int (*)(int, mode_t);
  static const auto real = reinterpret_cast<Fchmod>(dlsym(RTLD_NEXT, "fchmod"));
  return real(fd, mode);
}

namespace tintdock::files {
namespace {

namespace fs = std::filesystem;
using tintdock::testing::readFile;
using tintdock::testing::TempHome;
using tintdock::testing::writeFile;

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadWholeFile, ReadsBytesExactly) {
  TempHome home;
  std::string bytes("a\0b\xff\n", 5);
  writeFile(home.path() + "/f", bytes);
  writeFile(home.path() + "/empty", "");
  ReadResult r = readWholeFile(home.path() + "/f");
  EXPECT_EQ(r.status, ReadStatus::Ok);
  EXPECT_EQ(r.bytes, bytes);
  ReadResult e = readWholeFile(home.path() + "/empty");
  EXPECT_EQ(e.status, ReadStatus::Ok);
  EXPECT_EQ(e.bytes, "");
}

TEST(ReadWholeFile, ReadsLargeFile) {
  TempHome home;
  std::string bytes(3'000'001, 'x');
  bytes[1'500'000] = 'y';
  writeFile(home.path() + "/big", bytes);
  ReadResult r = readWholeFile(home.path() + "/big");
  ASSERT_EQ(r.status, ReadStatus::Ok);
  EXPECT_EQ(r.bytes, bytes);
}

TEST(ReadWholeFile, TellsMissingFromUnreadable) {
  TempHome home;
  const std::string h = home.path();
  writeFile(h + "/plain", "x");
  fs::create_directory(h + "/folder");
  ASSERT_EQ(mkfifo((h + "/fifo").c_str(), 0600), 0);
  fs::create_symlink(h + "/nowhere", h + "/dangling");
  fs::create_symlink(h + "/loop", h + "/loop");

  struct Case {
    std::string path;
    ReadStatus status;
  };
  const Case cases[] = {
      {h + "/absent", ReadStatus::Missing},
      {h + "/no/such/folder/file", ReadStatus::Missing},
      {h + "/plain/below-a-file", ReadStatus::Missing},  // ENOTDIR
      {h + "/dangling", ReadStatus::Missing},
      {h + "/folder", ReadStatus::Unreadable},
      {h + "/fifo", ReadStatus::Unreadable},  // refused, never blocks on a writer
      {h + "/loop", ReadStatus::Unreadable},
  };
  for (const Case& c : cases) {
    ReadResult r = readWholeFile(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_NE(r.error, 0) << c.path;
    EXPECT_TRUE(r.bytes.empty()) << c.path;
  }
}

TEST(ReadWholeFile, FollowsSymbolicLinks) {
  TempHome home;
  writeFile(home.path() + "/real", "content");
  fs::create_symlink("real", home.path() + "/link");
  ReadResult r = readWholeFile(home.path() + "/link");
  EXPECT_EQ(r.status, ReadStatus::Ok);
  EXPECT_EQ(r.bytes, "content");
}

TEST(WriteFileAtomically, CreatesNewFileWithRequestedMode) {
  TempHome home;
  const std::string path = home.path() + "/new.plist";
  WriteResult w = writeFileAtomically(path, "hello");
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(readFile(path), "hello");
  EXPECT_EQ(modeOf(path), 0600u);

  const std::string other = home.path() + "/other";
  ASSERT_TRUE(writeFileAtomically(other, "x", 0640).ok);
  EXPECT_EQ(modeOf(other), 0640u);
  EXPECT_EQ(entriesOf(home.path()), (std::vector<std::string>{"new.plist", "other"}));
}

TEST(WriteFileAtomically, ReplacesWholeContentAndKeepsMode) {
  TempHome home;
  const std::string path = home.path() + "/f";
  writeFile(path, std::string(10000, 'o'));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  WriteResult w = writeFileAtomically(path, "short");
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(readFile(path), "short");
  EXPECT_EQ(modeOf(path), 0644u);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "replaced by rename, not rewritten in place";
  EXPECT_EQ(entriesOf(home.path()), std::vector<std::string>{"f"});
}

TEST(WriteFileAtomically, WithoutSyncStillReplacesByRenameAndFailsCleanly) {
  // Skipping the syncs must not weaken what readers see: a new file by rename, the mode kept,
  // and on failure the old content with no temporary left behind.
  TempHome home;
  const std::string path = home.path() + "/f";
  writeFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  WriteResult w = writeFileAtomically(path, "new", 0600, /*durable=*/false);
  ASSERT_TRUE(w.ok) << w.error;
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(modeOf(path), 0644u);

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteResult big = writeFileAtomically(path, std::string(100'000, 'n'), 0600, false);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(entriesOf(home.path()), std::vector<std::string>{"f"});
}

TEST(WriteFileAtomically, WritesEmptyAndLargeContent) {
  TempHome home;
  const std::string path = home.path() + "/f";
  ASSERT_TRUE(writeFileAtomically(path, "").ok);
  EXPECT_EQ(readFile(path), "");
  std::string big(5'000'000, 'b');
  big.back() = 'e';
  ASSERT_TRUE(writeFileAtomically(path, big).ok);
  EXPECT_EQ(readFile(path), big);
}

TEST(WriteFileAtomically, ReaderHoldingOldFileSeesOldContent) {
  TempHome home;
  const std::string path = home.path() + "/f";
  writeFile(path, "old");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(writeFileAtomically(path, "new content").ok);
  char buf[32] = {};
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "old");
  EXPECT_EQ(readFile(path), "new content");
}

TEST(WriteFileAtomically, WritesThroughSymbolicLinkAndKeepsIt) {
  TempHome home;
  const std::string h = home.path();
  fs::create_directory(h + "/dotfiles");
  writeFile(h + "/dotfiles/prefs.plist", "old");
  ASSERT_EQ(chmod((h + "/dotfiles/prefs.plist").c_str(), 0640), 0);
  fs::create_symlink("dotfiles/prefs.plist", h + "/prefs.plist");  // relative link
  fs::create_symlink(h + "/prefs.plist", h + "/chain.plist");      // link to a link

  ASSERT_TRUE(writeFileAtomically(h + "/chain.plist", "new").ok);
  EXPECT_TRUE(fs::is_symlink(h + "/chain.plist"));
  EXPECT_TRUE(fs::is_symlink(h + "/prefs.plist"));
  EXPECT_EQ(readFile(h + "/dotfiles/prefs.plist"), "new");
  EXPECT_EQ(modeOf(h + "/dotfiles/prefs.plist"), 0640u);
  EXPECT_EQ(entriesOf(h + "/dotfiles"), std::vector<std::string>{"prefs.plist"});
}

TEST(WriteFileAtomically, DanglingLinkCreatesItsTarget) {
  TempHome home;
  const std::string h = home.path();
  fs::create_symlink("target", h + "/link");
  ASSERT_TRUE(writeFileAtomically(h + "/link", "made").ok);
  EXPECT_TRUE(fs::is_symlink(h + "/link"));
  EXPECT_EQ(readFile(h + "/target"), "made");
  EXPECT_EQ(modeOf(h + "/target"), 0600u);
}

TEST(WriteFileAtomically, FailsCleanly) {
  TempHome home;
  const std::string h = home.path();
  fs::create_directory(h + "/folder");
  writeFile(h + "/folder/inside", "keep");

  // A missing folder, and a folder where the file should be: nothing changes, nothing is
  // left behind.
  WriteResult missing = writeFileAtomically(h + "/absent/f", "x");
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.error.empty());
  WriteResult folder = writeFileAtomically(h + "/folder", "x");
  EXPECT_FALSE(folder.ok);
  EXPECT_FALSE(folder.error.empty());
  EXPECT_EQ(readFile(h + "/folder/inside"), "keep");
  EXPECT_EQ(entriesOf(h), std::vector<std::string>{"folder"});
}

TEST(WriteFileAtomically, KeepModeCreatesOnlyWhereNothingIs) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& path);  // what is at `path` before the write
  } cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a file", [](const std::string& p) { writeFile(p, "theirs"); }},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }},
      {"a link to nothing", [](const std::string& p) { fs::create_symlink("absent", p); }},
      {"a link to a file",
       [](const std::string& p) {
         writeFile(p + ".real", "theirs");
         fs::create_symlink(p + ".real", p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const std::string path = home.path() + "/f";
    c.prepare(path);
    const std::vector<std::string> before = entriesOf(home.path());
    const auto statusBefore = fs::symlink_status(path);

    WriteResult w = writeFileAtomically(path, "ours", 0640, true, IfExists::Keep);
    if (statusBefore.type() == fs::file_type::not_found) {
      ASSERT_TRUE(w.ok) << w.error;
      EXPECT_EQ(readFile(path), "ours");
      EXPECT_EQ(modeOf(path), 0640u);
      EXPECT_EQ(entriesOf(home.path()), std::vector<std::string>{"f"});
      continue;
    }
    EXPECT_FALSE(w.ok);
    EXPECT_NE(w.error.find(path), std::string::npos) << w.error;
    EXPECT_EQ(fs::symlink_status(path).type(), statusBefore.type());
    EXPECT_EQ(entriesOf(home.path()), before);  // nothing created, nothing left behind
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(readFile(path), "theirs");
    }
  }
}

TEST(WriteFileAtomically, KeepModeKeepsAFileThatAppearsDuringTheWrite) {
  TempHome home;
  const std::string path = home.path() + "/f";
  appearBeforeChmod = path.c_str();
  WriteResult w = writeFileAtomically(path, "ours", 0600, true, IfExists::Keep);
  ASSERT_EQ(appearBeforeChmod.load(), nullptr) << "the writer no longer sets the mode";
  EXPECT_FALSE(w.ok);
  EXPECT_NE(w.error.find("exists"), std::string::npos) << w.error;
  EXPECT_EQ(readFile(path), "theirs");
  EXPECT_EQ(modeOf(path), 0644u & ~static_cast<mode_t>(umask(umask(0))));
  EXPECT_EQ(entriesOf(home.path()), std::vector<std::string>{"f"});
}

TEST(FileHolds, ComparesTheWholeRegularFile) {
  TempHome home;
  const std::string h = home.path();
  std::string large(200'000, 'x');
  large[150'000] = 'y';
  writeFile(h + "/small", "abc");
  writeFile(h + "/empty", "");
  writeFile(h + "/large", large);
  fs::create_directory(h + "/folder");
  ASSERT_EQ(mkfifo((h + "/fifo").c_str(), 0600), 0);
  std::string largeChanged = large;
  largeChanged[150'000] = 'x';
  std::string largeLonger = large + "z";
  struct Case {
    std::string file;
    std::string_view bytes;
    bool holds;
  } cases[] = {
      {"small", "abc", true},        {"small", "abd", false},
      {"small", "ab", false},        {"small", "abcd", false},
      {"empty", "", true},           {"empty", "a", false},
      {"large", large, true},        {"large", largeChanged, false},
      {"large", largeLonger, false}, {"missing", "", false},
      {"folder", "", false},         {"fifo", "", false},  // refused without blocking
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileHolds(h + "/" + c.file, c.bytes), c.holds) << c.file << " " << c.bytes.size();
  }
}

TEST(WriteFileAtomically, FullDiskLeavesOldFileAndNoTemporary) {
  // A file-size limit makes the write fail part-way, as a full disk would.
  TempHome home;
  const std::string path = home.path() + "/f";
  writeFile(path, "old");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteResult w = writeFileAtomically(path, std::string(100'000, 'n'));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(entriesOf(home.path()), std::vector<std::string>{"f"});
}

TEST(CreateDirectories, CreatesNestedFolders) {
  TempHome home;
  const std::string path = home.path() + "/Library/Preferences/deep";
  EXPECT_TRUE(createDirectories(path));
  EXPECT_TRUE(fs::is_directory(path));
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(modeOf(path), 0755u & ~mask);
  EXPECT_TRUE(createDirectories(path));  // already there
  EXPECT_TRUE(createDirectories(path + "/"));
}

TEST(CreateDirectories, FailsWhenAFileIsInTheWay) {
  TempHome home;
  writeFile(home.path() + "/Library", "a file");
  EXPECT_FALSE(createDirectories(home.path() + "/Library/Preferences"));
  EXPECT_FALSE(createDirectories(home.path() + "/Library"));
  EXPECT_FALSE(createDirectories(""));
}

TEST(FileExists, FollowsLinks) {
  TempHome home;
  const std::string h = home.path();
  writeFile(h + "/f", "");
  fs::create_symlink("f", h + "/good");
  fs::create_symlink("none", h + "/dangling");
  EXPECT_TRUE(fileExists(h + "/f"));
  EXPECT_TRUE(fileExists(h));
  EXPECT_TRUE(fileExists(h + "/good"));
  EXPECT_FALSE(fileExists(h + "/dangling"));
  EXPECT_FALSE(fileExists(h + "/none"));
}

// The folder a temporary file or a new record goes into: a wrong answer puts the file in
// another folder (a rename then fails or lands across file systems).
TEST(FolderOf, IsEverythingBeforeTheLastSlash) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/home/u/Library/Preferences/x.plist", "/home/u/Library/Preferences"},
      {"/x.plist", "/"},
      {"x.plist", "."},
      {"", "."},
      {"rel/x", "rel"},
      {"a//b", "a/"},
      {"a/b/", "a/b"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace tintdock::files
