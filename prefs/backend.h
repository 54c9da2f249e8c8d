// Where the values that go through the system's preferences interface are kept: the legacy
// host's three preferences calls, the helper's user-defaults fallback for the app domain and
// the helper's own defaults (prefs/preferences.h reaches them through the domain's backend).
//
// On macOS a preferences daemon owns these domains and caches them, so a file written behind
// its back may be overwritten or go unseen; there the values go through CoreFoundation
// (backend_corefoundation.cpp). Everywhere else, and on macOS under a home folder that is
// not the account's own (a sandbox home for tests and demos, which the daemon does not serve
// and where the programs' direct reads look), a domain is its property-list file
// ~/Library/Preferences/<domain>.plist.
//
// The system's store and this system exchange values as binary property-list bytes: written
// and read here by plist/plist.h, read and written there by the system's own property-list
// calls. That way the code that only macOS compiles is one small call each way.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plist/plist.h"
#include "prefs/file.h"

namespace tintdock::prefs {

struct PreferencesBackend;

// The domain's property-list file: read afresh at every call (once for all the keys of one
// copyValues, building only their values), written by one read-modify-write of the whole
// file (updateFile), creating the preferences folder when missing.
const PreferencesBackend& filePreferences();

// One preference domain of a user. Its stored values are read and written through `backend`:
// the file at `path`, or on macOS the system's preferences for `name`.
struct PreferencesDomain {
  std::string path;             // its property-list file
  std::vector<Change> pending;  // set but not yet synchronised
  std::string name;             // the domain, as the system's preferences know it
  const PreferencesBackend* backend = &filePreferences();  // never null
};

// One store of preference domains. Pending values of the domain are not looked at: the
// callers in preferences.h lay them over what the store holds.
struct PreferencesBackend {
  // The value stored under `key` in the domain, or null when there is none.
  plist::ValuePtr (*copyValue)(const PreferencesDomain& domain, std::string_view key);
  // The values stored under `keys`, in their order (null where a key is absent), from one
  // reading of the store where the store is read as a whole: values read together then come
  // from the same save.
  std::vector<plist::ValuePtr> (*copyValues)(const PreferencesDomain& domain,
                                             std::span<const std::string_view> keys);
  // Sets every change in order (a null value removes its key) and makes them permanent.
  // False when they could not be stored.
  bool (*store)(const PreferencesDomain& domain, const std::vector<Change>& changes);
};

// The system's own preferences store (backend_corefoundation.cpp on macOS), or null on systems
// without one.
const PreferencesBackend* systemPreferences();

// The store that serves the domains of a program whose home folder is `home`: `system` when
// there is one and `home` is the account's own home folder, else the files. main() asks once,
// with the home it read at start-up, and hands the answer to the code that opens domains.
const PreferencesBackend& backendForHome(std::string_view home, const PreferencesBackend* system);

// On the way to the system: the values of the changes that set a value (not those that
// remove one), in order, as a binary property list holding one array. Nothing when a value
// cannot be written.
std::optional<std::string> valuesAsPropertyList(const std::vector<Change>& changes);

// On the way back: the first element of the array that `bytes` (a property list in any form)
// holds; null when it holds no such thing.
plist::ValuePtr firstValueOfPropertyList(std::string_view bytes);

}  // namespace tintdock::prefs
