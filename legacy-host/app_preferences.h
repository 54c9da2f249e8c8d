// The legacy host's three preference calls, in the manner of the platform's application
// preferences: keys of the app domain for the current user, on the domain the host opens once
// for its run (prefs::PreferencesDomain).
//
// Values set are held in the domain until savePreferences, which hands them to the system's
// store (prefs/backend.h): on macOS, for the account's own home, CoreFoundation's preferences
// themselves; elsewhere one read-modify-write of ~/Library/Preferences/<domain>.plist
// (binary, atomic, every other key kept, a file that exists but cannot be read never replaced).
// Reads see a value set and not yet synchronised, else the store as it is now. Single-threaded
// use (the host has one thread).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "plist/plist.h"
#include "prefs/preferences.h"

namespace tintdock::legacy {

// The values under `keys`, in their order (null where a key is absent), from one reading of the
// store: values read together come from the same save, and the file is read and parsed once.
std::vector<plist::ValuePtr> readPreferences(const prefs::PreferencesDomain& domain,
                                             std::span<const std::string_view> keys);

// Holds `value` for `key` until the next savePreferences of `domain`.
void setPreference(prefs::PreferencesDomain& domain, std::string_view key, plist::ValuePtr value);

// Writes the held values out. True when nothing was held or the file was written. Held values
// are dropped either way: after a failure, reads show what is really stored.
bool savePreferences(prefs::PreferencesDomain& domain);

}  // namespace tintdock::legacy
