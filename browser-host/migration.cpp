#include "migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/files.h"
#include "platform/platform.h"
#include "common/temporary_files.h"

namespace tintdock::browser {

namespace {

constexpr const char* kMigrated = "Migrated preferences from tintdock.Tintdock to ";
constexpr const char* kMigrationFailed = "Migration failed: ";

std::string errnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Copies `from` to `to` byte for byte without ever replacing a file at `to`: the bytes go to a
// temporary file beside `to`, which is then hard-linked into place. link() fails when `to`
// exists, also when it appeared after the caller looked, so a current preference file that
// the main application has just written is never overwritten. The copy keeps the old file's
// permission bits. The temporary file is removed on every way out, as the atomic writer's is.
// Returns an error description, or nothing on success.
std::optional<std::string> copyWithoutReplacing(const std::string& from, const std::string& to) {
  files::ReadResult read = files::readWholeFile(from);
  if (read.status != files::ReadStatus::Ok) return errnoText("cannot read " + from, read.error);
  struct stat st;
  mode_t mode = stat(from.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;

  files::TemporaryFile temp(to);
  if (!temp.valid()) return errnoText("cannot create a file beside " + to, errno);
  const std::string tempPath = temp.path();
  if (!files::writeAll(temp.fd(), read.bytes) || fchmod(temp.fd(), mode) != 0 ||
      !platform::fullSync(temp.fd()) || !temp.close()) {
    return errnoText("cannot write " + tempPath, errno);
  }
  if (link(tempPath.c_str(), to.c_str()) != 0) {
    // Where the file system has no hard links, a rename that refuses to replace does the same.
    if (errno == EEXIST || !temp.renameTo(to, /*replaceExisting=*/false)) {
      return errnoText("cannot create " + to, errno);
    }
  }
  return std::nullopt;
}

}  // namespace

prefs::PreferencesDomain hostDefaults(const PreferencesStore& store) {
  return prefs::openDomain(store.appDomain + ".helper");
}

void migratePreferences(const PreferencesStore& store) {
  prefs::PreferencesDomain defaults = hostDefaults(store);
  if (prefs::boolForKey(defaults, kMigrationMarkerKey)) return;

  const std::string oldPath = prefs::domainPath(kOldBundleId);
  const std::string& target = store.regularPlistPath;
  // An existing current file is never overwritten or merged; with no old file there is
  // nothing to carry over. Either way the step is done for good.
  if (!files::fileExists(target) && files::fileExists(oldPath)) {
    if (auto failure = copyWithoutReplacing(oldPath, target)) {
      emit(store.log, kMigrationFailed + *failure);
    } else {
      emit(store.log, kMigrated + store.appDomain);
    }
  }
  prefs::setValue(defaults, kMigrationMarkerKey, plist::makeBool(true));
  prefs::synchronize(defaults);
}

}  // namespace tintdock::browser
