#include "app_preferences.h"

#include <map>
#include <string>
#include <vector>

#include "prefs/preferences.h"

namespace tintdock::legacy {

namespace {

// Values set and not yet synchronised, per domain name.
std::map<std::string, std::vector<prefs::Change>, std::less<>>& pendingChanges() {
  static std::map<std::string, std::vector<prefs::Change>, std::less<>> pending;
  return pending;
}

prefs::PreferencesDomain domainWithPending(const prefs::PreferencesDomain& where) {
  prefs::PreferencesDomain domain{where.path, {}, where.name, where.backend};
  auto& pending = pendingChanges();
  if (auto it = pending.find(where.name); it != pending.end()) domain.pending = it->second;
  return domain;
}

}  // namespace

plist::ValuePtr readPreference(std::string_view key, const prefs::PreferencesDomain& domain) {
  return prefs::copyValue(domainWithPending(domain), key);
}

std::vector<plist::ValuePtr> readPreferences(std::span<const std::string_view> keys,
                                             const prefs::PreferencesDomain& domain) {
  return prefs::copyValues(domainWithPending(domain), keys);
}

void setPreference(std::string_view key, plist::ValuePtr value,
                   const prefs::PreferencesDomain& where) {
  prefs::PreferencesDomain domain = domainWithPending(where);
  prefs::setValue(domain, key, std::move(value));
  pendingChanges()[where.name] = std::move(domain.pending);
}

bool savePreferences(const prefs::PreferencesDomain& where) {
  prefs::PreferencesDomain domain = domainWithPending(where);
  auto& pending = pendingChanges();
  if (auto it = pending.find(where.name); it != pending.end()) pending.erase(it);
  return prefs::synchronize(domain);
}

}  // namespace tintdock::legacy
