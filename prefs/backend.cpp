#include "prefs/backend.h"

#include <atomic>
#include <cstdlib>

#include "common/files.h"
#include "common/home.h"

namespace tintdock::platform {

namespace {

std::atomic<const PreferencesBackend*> testStandIn{nullptr};

plist::ValuePtr fileCopyValue(const prefs::PreferencesDomain& domain, std::string_view key) {
  const std::string_view keys[] = {key};
  prefs::Loaded loaded = prefs::loadKeys(domain.path, keys);
  if (loaded.status != prefs::LoadStatus::Ok) return nullptr;
  for (const auto& [entryKey, value] : *loaded.root->dictionary()) {
    if (entryKey.text == key) return value;
  }
  return nullptr;
}

bool fileStore(const prefs::PreferencesDomain& domain, const std::vector<prefs::Change>& changes) {
  if (!files::createDirectories(files::folderOf(domain.path))) return false;
  return prefs::updateFile(domain.path, changes).ok;
}

}  // namespace

#if !defined(__APPLE__)
// No preferences daemon: every domain is its file.
const PreferencesBackend* nativeSystemPreferences() { return nullptr; }
#endif

const PreferencesBackend& filePreferences() {
  static const PreferencesBackend files{fileCopyValue, fileStore};
  return files;
}

const PreferencesBackend* systemPreferences() {
  if (const PreferencesBackend* standIn = testStandIn.load()) return standIn;
  return nativeSystemPreferences();
}

const PreferencesBackend& preferencesBackend() {
  const PreferencesBackend* system = systemPreferences();
  if (!system) return filePreferences();
  // The system's store serves the account's own home; under any other home the programs read
  // that home's files directly, so the values must be there too.
  const std::string& account = accountHomeDirectory();
  if (account.empty() || homeDirectory() != account) return filePreferences();
  return *system;
}

void setSystemPreferencesForTesting(const PreferencesBackend* backend) { testStandIn = backend; }

std::optional<std::string> valuesAsPropertyList(const std::vector<prefs::Change>& changes) {
  plist::Array values;
  for (const prefs::Change& change : changes) {
    if (change.value) values.push_back(change.value);
  }
  return plist::writeBinary(plist::Value{std::move(values)});
}

plist::ValuePtr firstValueOfPropertyList(std::string_view bytes) {
  plist::ParseResult parsed = plist::parse(bytes);
  if (!parsed.root) return nullptr;
  const plist::Array* values = std::get_if<plist::Array>(&parsed.root->v);
  if (!values || values->empty()) return nullptr;
  return values->front();
}

}  // namespace tintdock::platform
