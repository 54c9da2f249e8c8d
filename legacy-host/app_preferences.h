// The legacy host's preference calls, in the manner of the platform's application
// preferences: keys of an application's domain for the current user.
//
// Values set are held in this process (per domain name) until savePreferences,
// which hands them to the system's store (prefs/backend.h): on macOS, for the
// account's own home, CoreFoundation's preferences themselves; elsewhere one read-modify-write
// of ~/Library/Preferences/<applicationID>.plist (binary, atomic, every other key kept, a file
// that exists but cannot be read never replaced). Reads see a value set and not yet
// synchronised, else the store as it is now. `domain` says where (its file and its store,
// prefs::openDomain); values held in it are not looked at. Single-threaded use (the host has
// one thread).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "plist/plist.h"
#include "prefs/backend.h"

namespace tintdock::legacy {

// The value under `key`, or null when the key is absent (or the file is missing or damaged).
plist::ValuePtr readPreference(std::string_view key, const prefs::PreferencesDomain& domain);

// The values under `keys`, in their order (null where a key is absent), from one reading of the
// store: values read together come from the same save, and the file is read and parsed once.
std::vector<plist::ValuePtr> readPreferences(std::span<const std::string_view> keys,
                                             const prefs::PreferencesDomain& domain);

// Holds `value` for `key` until the next savePreferences of the domain.
void setPreference(std::string_view key, plist::ValuePtr value,
                   const prefs::PreferencesDomain& domain);

// Writes the held values out. True when nothing was held or the file was written. Held values
// are dropped either way: after a failure, reads show what is really stored.
bool savePreferences(const prefs::PreferencesDomain& domain);

}  // namespace tintdock::legacy
