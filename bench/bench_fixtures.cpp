#include "bench_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_config.h"
#include "plist/plist.h"

namespace tintdock::bench {
namespace fs = std::filesystem;

namespace {

std::string makeTempDir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bench: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removes the generated fixtures at exit (only those this process made).
struct GeneratedDir {
  std::string path;
  ~GeneratedDir() {
    if (!path.empty()) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }
};

}  // namespace

const std::string& fixturesDir() {
  static GeneratedDir generated;
  static const std::string dir = [] {
    if (const char* given = std::getenv("TINTDOCK_BENCH_FIXTURES"); given && *given) {
      return std::string(given);
    }
    generated.path = makeTempDir("tintdock-bench-fixtures-");
    std::string command = std::string("python3 '") + TINTDOCK_BENCH_SOURCE_DIR +
                          "/make_fixtures.py' '" + generated.path + "' --domain '" +
                          build::kAppDomain + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "bench: make_fixtures.py failed\n");
      std::exit(2);
    }
    return generated.path;
  }();
  return dir;
}

std::string readFixture(std::string_view name) {
  return readAll(fs::path(fixturesDir()) / std::string(name));
}

std::string storedTemplates(std::string_view home) {
  std::string bytes =
      readFixture(std::string(home) + "/Library/Preferences/" + build::kAppDomain + ".plist");
  plist::ParseResult parsed = plist::parse(bytes);
  const plist::Value* value = parsed.root ? parsed.root->find("colorTemplates") : nullptr;
  if (value == nullptr || value->data() == nullptr) {
    std::fprintf(stderr, "bench: no colorTemplates in %.*s\n", int(home.size()), home.data());
    std::exit(2);
  }
  return value->data()->bytes;
}

TempHome::TempHome(std::string_view fixtureHome) : path_(makeTempDir("tintdock-bench-home-")) {
  if (const char* home = std::getenv("HOME")) {
    previous_ = home;
    hadPrevious_ = true;
  }
  fs::create_directories(fs::path(path_) / "Library" / "Preferences");
  if (!fixtureHome.empty()) {
    fs::copy(fs::path(fixturesDir()) / std::string(fixtureHome), path_,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (hadPrevious_) {
    setenv("HOME", previous_.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempHome::preferencesFile() const {
  return path_ + "/Library/Preferences/" + build::kAppDomain + ".plist";
}

}  // namespace tintdock::bench
