#include "mcp-server/usage_record.h"

#include <map>
#include <string>
#include <string_view>

#include "common/files.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tintdock::mcp {

namespace {

// The existing record's members: name -> the number's text exactly as it stands in the file (a
// repeated name keeps its last value, as the reader reads it; names in byte order, as the
// record has always been written). Empty when the file is anything but an object whose every
// member is a number. Views into `bytes`.
std::map<std::string, std::string_view> readRecord(std::string_view bytes) {
  tintdock::json::Document document;
  if (!document.parse(bytes)) return {};
  std::optional<tintdock::json::Object> object = document.root().asObject();
  if (!object) return {};
  // A number too large for a double is refused by the reader, so every number here is finite.
  for (auto field : *object) {
    if (!field.value.isNumber()) return {};
  }
  // The document holds each number as a value: 1E2 would come back as 100.0 and an integer of
  // 2^64 or more as a double. Another client's entry is carried over as its own text.
  std::map<std::string, std::string_view> members;
  auto fields = tintdock::json::topLevelMembers(bytes);
  if (!fields) return {};
  for (const auto& field : *fields) members[tintdock::json::keyName(field.key)] = field.value;
  return members;
}

}  // namespace

void recordUsageAt(const std::string& path, const std::string& clientId, double nowMillis) {
  auto file = tintdock::files::readWholeFile(path);
  std::map<std::string, std::string_view> others;
  if (file.status == tintdock::files::ReadStatus::Ok) others = readRecord(file.bytes);
  // The name as the record stores it: a client id that is not valid UTF-8 is written with
  // U+FFFD in place of its invalid bytes, so its earlier entry is found under that text.
  const std::string own = tintdock::json::replaceInvalidUtf8(clientId);
  others.erase(own);

  // Compact, members in byte order of their names, as a tree of the record would be written.
  std::string bytes = "{";
  bool ownWritten = false;
  auto writeOwn = [&] {
    if (bytes.size() > 1) bytes.push_back(',');
    tintdock::json::appendKey(bytes, own);
    tintdock::json::appendDouble(bytes, nowMillis);
    ownWritten = true;
  };
  for (const auto& [client, time] : others) {
    if (!ownWritten && own < client) writeOwn();
    if (bytes.size() > 1) bytes.push_back(',');
    tintdock::json::appendKey(bytes, client);
    bytes.append(time);
  }
  if (!ownWritten) writeOwn();
  bytes.push_back('}');

  // Losing the latest time stamp to a power cut is harmless; a sync on every tool call is not
  // (several milliseconds each on a busy disk). The rename still keeps readers from ever
  // seeing a half-written record.
  auto write = [&] {
    return tintdock::files::writeFileAtomically(path, bytes, 0600, /*durable=*/false).ok;
  };
  // A record just read lies in a folder that exists, so the folder is made only when there
  // was no record or the write finds the folder gone.
  if (file.status == tintdock::files::ReadStatus::Ok && write()) return;
  tintdock::files::createDirectories(tintdock::files::folderOf(path));
  write();
}

}  // namespace tintdock::mcp
