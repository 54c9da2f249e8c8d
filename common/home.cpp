#include "common/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tintdock {

namespace {

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string lookUpAccountHome() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0 && found && found->pw_dir && *found->pw_dir) {
      return withoutTrailingSlash(found->pw_dir);
    }
    return "";
  }
}

}  // namespace

const std::string& accountHomeDirectory() {
  static const std::string home = lookUpAccountHome();
  return home;
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return withoutTrailingSlash(home);
  const std::string& account = accountHomeDirectory();
  return account.empty() ? "/" : account;
}

}  // namespace tintdock
