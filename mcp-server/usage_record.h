// The usage record: a small JSON object, client id -> milliseconds since 1970 of that client's
// last tool call, kept at home + "/Library/Application Support/TintDock/ai-tool-last-used.json".
// Only updated here; read by software outside this system.
#pragma once

#include <string>

namespace tintdock::mcp {

inline constexpr const char* kUsageRecordRelativePath =
    "Library/Application Support/TintDock/ai-tool-last-used.json";

// Sets `clientId`'s entry in the record at `path` to `nowMillis`, keeping the other clients'
// entries, each number as the text it was read as, when the file holds a JSON object of
// numbers, and dropping everything else. The entry's name is `clientId` with any invalid UTF-8
// replaced by U+FFFD, and it replaces an earlier entry of that name. Creates the folder,
// writes atomically. Never fails and logs nothing: the tool call that triggered it
// goes on whatever happens here.
void recordUsageAt(const std::string& path, const std::string& clientId, double nowMillis);

}  // namespace tintdock::mcp
