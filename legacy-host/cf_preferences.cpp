#include "cf_preferences.h"

#include <map>
#include <string>
#include <vector>

#include "prefs/backend.h"
#include "prefs/preferences.h"

namespace tintdock::legacy {

namespace {

// Values set and not yet synchronised, per application id. The file's path is not kept: it
// follows $HOME at the time of each call.
std::map<std::string, std::vector<prefs::Change>, std::less<>>& pendingChanges() {
  static std::map<std::string, std::vector<prefs::Change>, std::less<>> pending;
  return pending;
}

prefs::PreferencesDomain domainWithPending(std::string_view applicationID) {
  prefs::PreferencesDomain domain = prefs::openDomain(applicationID);
  auto& pending = pendingChanges();
  if (auto it = pending.find(applicationID); it != pending.end()) domain.pending = it->second;
  return domain;
}

}  // namespace

plist::ValuePtr CFPreferencesCopyAppValue(std::string_view key, std::string_view applicationID) {
  return prefs::copyValue(domainWithPending(applicationID), key);
}

std::vector<plist::ValuePtr> CFPreferencesCopyMultiple(std::span<const std::string_view> keys,
                                                       std::string_view applicationID) {
  prefs::PreferencesDomain domain = domainWithPending(applicationID);
  std::vector<plist::ValuePtr> values(keys.size());
  const platform::PreferencesBackend& backend = platform::preferencesBackend();
  if (&backend == &platform::filePreferences()) {
    // The domain is its file: read and parse it once for all the keys (only theirs built).
    prefs::Loaded loaded = prefs::loadKeys(domain.path, keys);
    if (loaded.status == prefs::LoadStatus::Ok) {
      for (size_t i = 0; i < keys.size(); ++i) {
        for (const auto& [entryKey, value] : *loaded.root->dictionary()) {
          if (entryKey.text == keys[i]) {
            values[i] = value;
            break;
          }
        }
      }
    }
  } else {
    // The system's store keeps the domain in memory; each value is one call there.
    for (size_t i = 0; i < keys.size(); ++i) values[i] = backend.copyValue(domain, keys[i]);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    for (const prefs::Change& change : domain.pending) {
      if (change.key == keys[i]) values[i] = change.value;
    }
  }
  return values;
}

void CFPreferencesSetAppValue(std::string_view key, plist::ValuePtr value,
                              std::string_view applicationID) {
  prefs::PreferencesDomain domain = domainWithPending(applicationID);
  prefs::setValue(domain, key, std::move(value));
  pendingChanges()[std::string(applicationID)] = std::move(domain.pending);
}

bool CFPreferencesAppSynchronize(std::string_view applicationID) {
  prefs::PreferencesDomain domain = domainWithPending(applicationID);
  auto& pending = pendingChanges();
  if (auto it = pending.find(applicationID); it != pending.end()) pending.erase(it);
  return prefs::synchronize(domain);
}

}  // namespace tintdock::legacy
