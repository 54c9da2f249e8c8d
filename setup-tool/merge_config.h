// merge-config: one server entry put into an AI tool's JSON settings file, everything else in
// the file kept.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace tintdock::setup {

struct MergeOutcome {
  enum class Status {
    Added,             // the key was not in the section (nor the section in the file)
    Replaced,          // an entry of the key was replaced where it stood
    NotUtf8,           // the file is not UTF-8 text
    NotJson,           // not plain JSON; `detail` says why
    NotObject,         // the file holds another value than an object
    SectionNotObject,  // the section is there and holds another value than an object
    EntryNotObject,    // the entry given is not a JSON object
  };
  Status status = Status::NotJson;
  std::string detail;
  std::string text;  // the whole new file, when Added or Replaced
};

// Puts `entryJson` (a JSON object's text) under `key` in the object `section` of the
// settings text `existing`: an entry of that key is replaced in its place, a new one goes
// last, a missing section is added last. Every other member stays in its order and every
// number as it was written. A blank `existing` counts as an empty object. The new text is
// indented by two spaces a level and ends with a line break.
MergeOutcome mergeEntry(std::string_view existing, std::string_view section, std::string_view key,
                        std::string_view entryJson);

struct MergeRequest {
  std::string file;     // as given; a link is followed and written where it points
  std::string section;  // "mcpServers" or "servers"
  std::string key;
  std::string entryJson;
};

// Reads the file (a missing one counts as empty, its folder is made), merges and writes it
// back atomically, keeping its permission bits (0600 for a new file). Prints what it did on
// `out`, or why nothing was changed on `err`. The exit status: 0 done, 1 refused or failed.
int runMergeConfig(const MergeRequest& request, std::ostream& out, std::ostream& err);

}  // namespace tintdock::setup
