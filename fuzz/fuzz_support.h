// Shared by the fuzz targets: a scratch home for the process, a sample preference file, and
// in-memory descriptors that stand in for the programs' standard streams.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "build_config.h"
#include "common/files.h"
#include "plist/plist.h"

namespace tintdock::fuzz {

// Aborts with `what` on stderr: libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// A fresh folder that becomes $HOME for the whole fuzzing process, on a memory file system
// when there is one (every write of the preference file is fsync'd) and removed at exit.
inline const std::string& scratchHome() {
  // Never destroyed: the exit handler that removes the folder runs after static destructors.
  static const std::string* home = [] {
    const char* base = std::getenv("TINTDOCK_FUZZ_TMP");
    std::string root = base && *base                               ? base
                       : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                   : "/tmp";
    auto* path = new std::string(root + "/tintdock-fuzz-XXXXXX");
    if (!mkdtemp(path->data())) fail("cannot create the scratch home");
    setenv("HOME", path->c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchHome(), ignored);
    });
    return path;
  }();
  return *home;
}

inline std::string regularPlistPath() {
  return scratchHome() + "/Library/Preferences/" + build::kAppDomain + ".plist";
}

inline std::string sandboxPlistPath() {
  return scratchHome() + "/Library/Containers/" + build::kAppDomain + "/Data/Library/Preferences/" +
         build::kAppDomain + ".plist";
}

inline constexpr const char* kSampleTemplates =
    R"([{"id":"0E1F1B9C-5D0B-4C44-9A53-1D7C4A2B8E11","name":"Brand","colors":[)"
    R"({"id":"7B0C6C3E-2A0B-4F5E-8C7D-9E1F2A3B4C5D","name":"Ink","hex":"#112233","isAutoNamed":false,"isLocked":true},)"
    R"({"id":"8C1D7D4F-3B1C-4A6F-9D8E-0F2A3B4C5D6E","name":"Paper","hex":"#FFFFFF"},)"
    R"({"id":"9D2E8E5A-4C2D-4B7A-8E9F-1A3B4C5D6E7F","name":"Accent","hex":"#ff0000","isAutoNamed":true}]},)"
    R"({"id":"1A2B3C4D-5E6F-4A8B-9C0D-1E2F3A4B5C6D","name":"Second","colors":[]}])";
inline constexpr const char* kBrandId = "0E1F1B9C-5D0B-4C44-9A53-1D7C4A2B8E11";

// A preference file as the main application leaves it: the shared keys plus keys of its own
// that every writer must keep. `templates` becomes the colorTemplates data.
inline plist::Dictionary sampleDictionary(std::string_view templates, double lastModified) {
  plist::Dictionary d;
  plist::setValue(d, "colorTemplates", plist::makeData(std::string(templates)));
  plist::setValue(d, "activeTemplateId", plist::makeString("1A2B3C4D-5E6F-4A8B-9C0D-1E2F3A4B5C6D"));
  plist::setValue(d, "colorLastModified", plist::makeReal(lastModified));
  plist::setValue(d, "brandTemplateId", plist::makeString(kBrandId));
  plist::setValue(d, "NSWindow Frame Main", plist::makeString("12 34 560 780 0 0 1440 900 "));
  plist::setValue(d, "launchCount",
                  std::make_shared<plist::Value>(plist::Value{plist::Integer{42}}));
  plist::setValue(d, "SUEnableAutomaticChecks", plist::makeBool(true));
  return d;
}

// The keys no program of this system owns: they must survive every write unchanged.
inline constexpr const char* kForeignKeys[] = {"brandTemplateId", "NSWindow Frame Main",
                                               "launchCount", "SUEnableAutomaticChecks"};

inline std::string sampleFile(std::string_view templates, double lastModified) {
  auto bytes = plist::writeBinary(plist::Value{sampleDictionary(templates, lastModified)});
  if (!bytes) fail("cannot write the sample preference file");
  return *bytes;
}

inline void writeFile(const std::string& path, std::string_view bytes) {
  files::createDirectories(std::filesystem::path(path).parent_path().string());
  if (!files::writeFileAtomically(path, bytes).ok) fail("cannot write a fixture file");
}

// An in-memory file: what the program reads as its standard input, or collects as its output.
class MemoryFd {
 public:
  MemoryFd() : fd_(memfd_create("tintdock-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) fail("memfd_create failed");
  }
  ~MemoryFd() { close(fd_); }
  MemoryFd(const MemoryFd&) = delete;
  MemoryFd& operator=(const MemoryFd&) = delete;

  int fd() const { return fd_; }

  // Replaces the content with `bytes` and rewinds.
  void reset(std::string_view bytes = {}) {
    if (ftruncate(fd_, 0) != 0) fail("ftruncate failed");
    lseek(fd_, 0, SEEK_SET);
    while (!bytes.empty()) {
      ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n <= 0) fail("memfd write failed");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    lseek(fd_, 0, SEEK_SET);
  }

  std::string contents() const {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int fd_;
};

}  // namespace tintdock::fuzz
