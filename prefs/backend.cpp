#include "prefs/backend.h"

#include "common/files.h"
#include "common/home.h"

namespace tintdock::prefs {

namespace {

std::vector<plist::ValuePtr> fileCopyValues(const PreferencesDomain& domain,
                                            std::span<const std::string_view> keys) {
  std::vector<plist::ValuePtr> values(keys.size());
  Loaded loaded = loadKeys(domain.path, keys);
  if (loaded.status != files::ReadStatus::Ok) return values;
  for (size_t i = 0; i < keys.size(); ++i) {
    for (const auto& [entryKey, value] : *loaded.root->dictionary()) {
      if (entryKey.text == keys[i]) {
        values[i] = value;
        break;
      }
    }
  }
  return values;
}

plist::ValuePtr fileCopyValue(const PreferencesDomain& domain, std::string_view key) {
  const std::string_view keys[] = {key};
  return std::move(fileCopyValues(domain, keys).front());
}

bool fileStore(const PreferencesDomain& domain, const std::vector<Change>& changes) {
  if (!files::createDirectories(files::folderOf(domain.path))) return false;
  return updateFile(domain.path, changes).ok;
}

}  // namespace

#if !defined(__APPLE__)
// No preferences daemon: every domain is its file.
const PreferencesBackend* systemPreferences() { return nullptr; }
#endif

const PreferencesBackend& filePreferences() {
  static const PreferencesBackend files{fileCopyValue, fileCopyValues, fileStore};
  return files;
}

const PreferencesBackend& backendForHome(std::string_view home, const PreferencesBackend* system) {
  if (!system) return filePreferences();
  // The system's store serves the account's own home; under any other home the programs read
  // that home's files directly, so the values must be there too.
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  const std::string& account = accountHomeDirectory();
  if (account.empty() || home != account) return filePreferences();
  return *system;
}

std::optional<std::string> valuesAsPropertyList(const std::vector<Change>& changes) {
  plist::Array values;
  for (const Change& change : changes) {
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

}  // namespace tintdock::prefs
