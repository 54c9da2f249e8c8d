/*
 * Lays a process-wide map of held changes over a preferences domain that is opened anew for each
 * call. Reads go through that combined domain, setting a value stores its enlarged change list
 * back in the map, and saving takes the list out before synchronising it.
 */
#include "app_preferences.h"

#include <map>
#include <string>
#include <vector>

#include "prefs/preferences.h"

namespace tintdock::legacy {

namespace {

// Values set and not yet synchronised, per application id. The file's path is not kept: it
// follows $HOME at the time of each call.
std::map<std::string, std::vector<prefs::Change>, std::less<>>& pendingChanges() {
  // The transparent comparator lets find() take a string_view without building a string.
  static std::map<std::string, std::vector<prefs::Change>, std::less<>> pending;
  return pending;
}

prefs::PreferencesDomain domainWithPending(std::string_view applicationID) {
  prefs::PreferencesDomain domain = prefs::openDomain(applicationID);
  auto& pending = pendingChanges();
  // This is a copy: changes to the domain reach the map only when setPreference stores them back.
  if (auto it = pending.find(applicationID); it != pending.end()) domain.pending = it->second;
  return domain;
}

}  // namespace

plist::ValuePtr readPreference(std::string_view key, std::string_view applicationID) {
  return prefs::copyValue(domainWithPending(applicationID), key);
}

std::vector<plist::ValuePtr> readPreferences(std::span<const std::string_view> keys,
                                             std::string_view applicationID) {
  return prefs::copyValues(domainWithPending(applicationID), keys);
}

void setPreference(std::string_view key, plist::ValuePtr value, std::string_view applicationID) {
  prefs::PreferencesDomain domain = domainWithPending(applicationID);
  prefs::setValue(domain, key, std::move(value));
  pendingChanges()[std::string(applicationID)] = std::move(domain.pending);
}

bool savePreferences(std::string_view applicationID) {
  prefs::PreferencesDomain domain = domainWithPending(applicationID);
  auto& pending = pendingChanges();
  // The domain already has its copy, so the write below still sees the changes, while a failed
  // write leaves none held.
  if (auto it = pending.find(applicationID); it != pending.end()) pending.erase(it);
  return prefs::synchronize(domain);
}

}  // namespace tintdock::legacy
