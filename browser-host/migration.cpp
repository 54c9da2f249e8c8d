#include "browser-host/migration.h"

#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "common/files.h"

namespace tintdock::browser {

namespace {

constexpr const char* kMigrated = "Migrated preferences from tintdock.Tintdock to ";
constexpr const char* kMigrationFailed = "Migration failed: ";

// Copies `from` to `to` byte for byte without ever replacing what is at `to`, also when it
// appeared after the caller looked, so a current preference file that the main application
// has just written is never overwritten. The copy keeps the old file's permission bits.
// Returns an error description, or nothing on success.
std::optional<std::string> copyWithoutReplacing(const std::string& from, const std::string& to) {
  files::ReadResult read = files::readWholeFile(from);
  if (read.status != files::ReadStatus::Ok) {
    return "cannot read " + from + ": " + std::strerror(read.error);
  }
  struct stat st;
  mode_t mode = stat(from.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  files::WriteResult written =
      files::writeFileAtomically(to, read.bytes, mode, /*durable=*/true, files::IfExists::Keep);
  if (!written.ok) return written.error;
  return std::nullopt;
}

}  // namespace

prefs::PreferencesDomain hostDefaults(const PreferenceFiles& store) {
  return prefs::openDomain(store.home, store.appDomain + ".helper", *store.preferences);
}

void migratePreferences(const PreferenceFiles& store) {
  prefs::PreferencesDomain defaults = hostDefaults(store);
  if (prefs::boolForKey(defaults, kMigrationMarkerKey)) return;

  const std::string oldPath = prefs::domainPath(store.home, kOldBundleId);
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
