// Our stand-in for the platform's per-user preferences system (user defaults and the
// CFPreferences calls). A domain's values live in one property-list file,
// ~/Library/Preferences/<domain>.plist, which is what the main application reads.
//
// Reads go to the file afresh every time (XML or binary). Values set are held in the record
// until `synchronize`, which writes them all in one read-modify-write of the whole file: the
// file is re-read, the pending keys are set, every other key is kept with its value, and the
// dictionary is written back as a binary property list atomically. A file that exists but
// cannot be read is never replaced (its keys would be lost), and neither is a property list
// that the reader does not take (past its bounds, or in an XML encoding it does not convert):
// both load as Unreadable. A damaged file (not a property list, or not a dictionary) is
// replaced.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "plist/plist.h"

namespace tintdock::prefs {

// home + "/Library/Preferences", for the current home folder.
std::string preferencesFolder();
// home + "/Library/Preferences/" + domain + ".plist": the domain's file, for the current home
// folder or for `home` (its trailing slashes not doubled; "/" gives "/Library/...").
std::string domainPath(std::string_view domain);
std::string domainPath(std::string_view home, std::string_view domain);
// The copy a sandboxed application keeps in its container:
// home + "/Library/Containers/" + domain + "/Data/Library/Preferences/" + domain + ".plist".
std::string containerDomainPath(std::string_view home, std::string_view domain);

enum class LoadStatus {
  Ok,       // `root` is the top-level dictionary
  Missing,  // no file
  Damaged,  // not a property list, or its top level is not a dictionary
  // Exists but cannot be read (permission, I/O error, a folder, ...), or is a property list
  // beyond the reader (plist::Failure::BeyondReader).
  Unreadable,
};

struct Loaded {
  LoadStatus status = LoadStatus::Missing;
  plist::ValuePtr root;  // a dictionary when Ok
  std::string error;     // why, when Unreadable
};

// Reads and parses the file at `path`.
Loaded loadDictionary(const std::string& path);
// The same, with only the top-level entries of `keys` in `root`; a file is Damaged exactly
// when loadDictionary finds it so.
Loaded loadKeys(const std::string& path, std::span<const std::string_view> keys);

struct Change {
  std::string key;
  plist::ValuePtr value;
};

// Read-modify-write of the file at `path`: starts from its dictionary (an empty one when the
// file is missing or damaged), sets `changes` in order, writes the result atomically as a
// binary property list (existing permission bits kept, a new file 0600). A change with a null
// value removes its key. Refuses, writing nothing, when the file exists but cannot be read.
// Does not create the folder.
files::WriteResult updateFile(const std::string& path, const std::vector<Change>& changes);

// One preference domain of the current user. Its stored values are read and written through
// preferencesBackend() (prefs/backend.h): the file at `path`, or on macOS the system's
// preferences for `name`.
struct PreferencesDomain {
  std::string path;             // its property-list file
  std::vector<Change> pending;  // set but not yet synchronised
  std::string name;             // the domain, as the system's preferences know it
};

PreferencesDomain openDomain(std::string_view domain);

// The value under `key`: a pending one first, else the file's, else null.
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
