#include "legacy-host/app_preferences.h"

namespace tintdock::legacy {

std::vector<plist::ValuePtr> readPreferences(const prefs::PreferencesDomain& domain,
                                             std::span<const std::string_view> keys) {
  return prefs::copyValues(domain, keys);
}

void setPreference(prefs::PreferencesDomain& domain, std::string_view key, plist::ValuePtr value) {
  prefs::setValue(domain, key, std::move(value));
}

bool savePreferences(prefs::PreferencesDomain& domain) {
  bool saved = prefs::synchronize(domain);
  // Without a preferences daemon to hold them, values that could not be written are lost:
  // later reads must not show them as if they were stored.
  domain.pending.clear();
  return saved;
}

}  // namespace tintdock::legacy
