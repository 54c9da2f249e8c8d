// Our stand-in for the platform's per-user preferences system (user defaults and the
// CFPreferences calls). A domain's values live in one property-list file,
// ~/Library/Preferences/<domain>.plist, which is what the main application reads.
//
// Values set are held in the record until `synchronize`, which writes them all in one update
// of the domain's file (prefs/file.h), or on macOS hands them to the system's preferences.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plist/plist.h"
#include "prefs/backend.h"
#include "prefs/file.h"

namespace tintdock::prefs {

// The domain `domain` of the user whose home folder is `home`, its values kept by `backend`
// (backendForHome gives the one for a home). Nothing is read until a value is asked for.
PreferencesDomain openDomain(std::string_view home, std::string_view domain,
                             const PreferencesBackend& backend);

// The value under `key`: a pending one first, else the store's, else null.
plist::ValuePtr copyValue(const PreferencesDomain& domain, std::string_view key);
// The values under `keys`, in their order, each as copyValue gives it; the stored ones from
// one reading of the store (PreferencesBackend::copyValues).
std::vector<plist::ValuePtr> copyValues(const PreferencesDomain& domain,
                                        std::span<const std::string_view> keys);
// Typed reads in the manner of user defaults: nothing (or 0 / false) when absent or of
// another type.
std::optional<std::string> dataForKey(const PreferencesDomain& domain, std::string_view key);
std::optional<std::string> stringForKey(const PreferencesDomain& domain, std::string_view key);
double doubleForKey(const PreferencesDomain& domain, std::string_view key);  // Integer or Real
bool boolForKey(const PreferencesDomain& domain, std::string_view key);

// Holds `value` for `key` until `synchronize`. A null `value` removes the key.
void setValue(PreferencesDomain& domain, std::string_view key, plist::ValuePtr value);

// Writes the pending values (creating the preferences folder when missing) and clears them on
// success. True when nothing was pending or the write succeeded.
bool synchronize(PreferencesDomain& domain);

}  // namespace tintdock::prefs
