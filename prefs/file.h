// The preference file of a domain: where it lies, reading it, and updating it in place.
//
// Reads go to the file afresh every time (XML or binary). An update is one read-modify-write
// of the whole file: the file is re-read, the changed keys are set, every other key is kept
// with its value, and the dictionary is written back as a binary property list atomically. A
// file that exists but cannot be read is never replaced (its keys would be lost), and neither
// is a property list that the reader does not take (past its bounds, or in an XML encoding it
// does not convert): both load as Unreadable. A damaged file (not a property list, or not a
// dictionary) is replaced.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "plist/plist.h"

namespace tintdock::prefs {

// home + "/Library/Preferences" (the trailing slashes of `home` not doubled; "/" gives
// "/Library/...").
std::string preferencesFolder(std::string_view home);
// home + "/Library/Preferences/" + domain + ".plist": the domain's file.
std::string domainPath(std::string_view home, std::string_view domain);
// The copy a sandboxed application keeps in its container:
// home + "/Library/Containers/" + domain + "/Data/Library/Preferences/" + domain + ".plist".
std::string containerDomainPath(std::string_view home, std::string_view domain);

// The file's status (files::ReadStatus): Ok when `root` is the top-level dictionary; Damaged
// when it is not a property list or its top level is not a dictionary; Unreadable also for a
// property list beyond the reader (plist::Failure::BeyondReader).
struct Loaded {
  files::ReadStatus status = files::ReadStatus::Missing;
  plist::ValuePtr root;  // a dictionary when Ok
  std::string error;     // why, when Unreadable
};

// Parses what a whole read of the file gave (a rewrite reads the file once and decides from its
// bytes how to change it).
Loaded loadDictionary(files::ReadResult&& read);
// Reads and parses the file at `path`, with only the top-level entries of `keys` in `root`; a
// file is Damaged exactly when loadDictionary finds its whole read so.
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

}  // namespace tintdock::prefs
