// The one-time copy of preferences saved under the main application's former identifier.
#pragma once

#include <string>

#include "browser-host/preference_files.h"

namespace tintdock::browser {

inline constexpr const char* kMigrationMarkerKey = "tintdock.didMigrateFromOldBundleId";
inline constexpr const char* kOldBundleId = "tintdock.Tintdock";

// The host's own defaults: the preference domain <appDomain>.helper, which belongs to the host
// alone (the file ~/Library/Preferences/<appDomain>.helper.plist; on macOS the system's
// preferences for that domain, see prefs/backend.h).
prefs::PreferencesDomain hostDefaults(const PreferenceFiles& store);

// Copies ~/Library/Preferences/tintdock.Tintdock.plist to the regular preference path once
// per user (never over an existing file), then sets the marker in the host's own defaults.
void migratePreferences(const PreferenceFiles& store);

}  // namespace tintdock::browser
