#include "prefs/file.h"

#include <cstring>
#include <utility>

namespace tintdock::prefs {

using files::ReadStatus;

namespace {

// With `keys`, only those top-level entries are built (the rest of the file is still checked).
Loaded loadFrom(files::ReadResult&& read, const std::span<const std::string_view>* keys = nullptr) {
  Loaded loaded;
  loaded.status = read.status;
  if (read.status == ReadStatus::Unreadable) loaded.error = std::strerror(read.error);
  if (read.status != ReadStatus::Ok) return loaded;
  // The file's buffer is given up: the stored templates take it over instead of a copy.
  plist::ParseResult parsed = keys ? plist::parseKeysOwned(std::move(read.bytes), *keys)
                                   : plist::parseOwned(std::move(read.bytes));
  if (parsed.failure == plist::Failure::BeyondReader) {
    // Possibly a valid file with the main application's keys: never to be replaced.
    loaded.status = ReadStatus::Unreadable;
    loaded.error = "beyond what this reader takes (" + parsed.error + ")";
    return loaded;
  }
  if (!parsed.root || !parsed.root->isDictionary()) {
    loaded.status = ReadStatus::Damaged;
    return loaded;
  }
  loaded.status = ReadStatus::Ok;
  loaded.root = std::move(parsed.root);
  return loaded;
}

}  // namespace

namespace {

// `home` without its trailing slashes: "/" and "" give "", so that no path starts "//".
std::string_view homeBase(std::string_view home) {
  while (!home.empty() && home.back() == '/') home.remove_suffix(1);
  return home;
}

}  // namespace

std::string preferencesFolder(std::string_view home) {
  return std::string(homeBase(home)) + "/Library/Preferences";
}

std::string domainPath(std::string_view home, std::string_view domain) {
  return preferencesFolder(home) + "/" + std::string(domain) + ".plist";
}

std::string containerDomainPath(std::string_view home, std::string_view domain) {
  // The container's Data folder is the sandboxed application's home.
  const std::string data =
      std::string(homeBase(home)) + "/Library/Containers/" + std::string(domain) + "/Data";
  return domainPath(data, domain);
}

Loaded loadDictionary(files::ReadResult&& read) { return loadFrom(std::move(read)); }

Loaded loadKeys(const std::string& path, std::span<const std::string_view> keys) {
  return loadFrom(files::readWholeFile(path), &keys);
}

files::WriteResult updateFile(const std::string& path, const std::vector<Change>& changes) {
  files::ReadResult read = files::readWholeFile(path);
  std::vector<plist::KeyChange> keyChanges;
  keyChanges.reserve(changes.size());
  for (const Change& change : changes) keyChanges.push_back({change.key, change.value});
  // A binary file that checks out, with a dictionary on top, keeps its other values as they
  // are stored: only the changed keys are encoded, nothing else is decoded. A file the check
  // refuses is read whole below, which tells a damaged file from one beyond the reader.
  if (read.status == ReadStatus::Ok && read.bytes.starts_with("bplist00")) {
    // Checked object by object as a whole read checks it, without making a node.
    const plist::ParseResult checked = plist::parseKeys(read.bytes, {});
    if (checked.root && checked.root->isDictionary()) {
      if (std::optional<std::string> bytes = plist::rewriteBinary(read.bytes, keyChanges)) {
        return files::writeFileAtomically(path, *bytes, 0600);
      }
    }
  }
  const Loaded loaded = loadDictionary(std::move(read));
  if (loaded.status == ReadStatus::Unreadable) {
    // Starting afresh here would drop every key the main application keeps in the file.
    return {false, "cannot read " + path + ": " + loaded.error};
  }
  // The top-level entries are copied; the values below them stay shared with the parsed file.
  plist::Dictionary entries;
  if (loaded.status == ReadStatus::Ok) entries = *loaded.root->dictionary();
  plist::applyChanges(entries, keyChanges);

  std::optional<std::string> bytes = plist::writeBinary(plist::Value{std::move(entries)});
  if (!bytes) return {false, "cannot serialise the preferences of " + path};
  return files::writeFileAtomically(path, *bytes, 0600);
}

}  // namespace tintdock::prefs
