#include "usage_record.h"

#include <map>
#include <string_view>

#include "files.h"
#include "json_util.h"
#include "json_writer.h"
#include "server.h"

namespace tintdock::mcp {

namespace {

// The existing record's members, by name (a repeated name keeps its last value, names in
// byte order, as the record has always been written), or none when the file is missing or is
// anything but an object whose every member is a finite number. Views into `document`.
std::map<std::string_view, tintdock::json::Element> readRecord(const std::string& bytes,
                                                               tintdock::json::Document& document) {
  std::map<std::string_view, tintdock::json::Element> members;
  tintdock::json::Object object;
  if (!document.parse(bytes) || document.root().get(object) != simdjson::SUCCESS) return members;
  for (auto field : object) {
    // A number too large for a double is refused by the reader, so every number here is
    // finite and is written back as it was read.
    if (!tintdock::json::numberValue(field.value)) return {};
    members[field.key] = field.value;
  }
  return members;
}

}  // namespace

void recordUsageAt(const std::string& path, const std::string& clientId, double nowMillis) {
  auto file = tintdock::files::readWholeFile(path);
  tintdock::json::Document document;
  std::map<std::string_view, tintdock::json::Element> others;
  if (file.status == tintdock::files::ReadStatus::Ok) others = readRecord(file.bytes, document);
  others.erase(clientId);

  // Compact, members in byte order of their names, as a tree of the record would be written.
  std::string bytes = "{";
  bool ownWritten = false;
  auto writeOwn = [&] {
    if (bytes.size() > 1) bytes.push_back(',');
    tintdock::json::appendKey(bytes, clientId);
    tintdock::json::appendDouble(bytes, nowMillis);
    ownWritten = true;
  };
  for (const auto& [client, time] : others) {
    if (!ownWritten && std::string_view(clientId) < client) writeOwn();
    if (bytes.size() > 1) bytes.push_back(',');
    tintdock::json::appendKey(bytes, client);
    appendElement(bytes, time);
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

void recordUsage(const MCPServer& server) {
  recordUsageAt(server.usageRecordPath, server.clientId, server.now());
}

}  // namespace tintdock::mcp
