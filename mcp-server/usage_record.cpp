#include "usage_record.h"

#include <chrono>
#include <cmath>

#include "files.h"
#include "json_util.h"
#include "server.h"

namespace tintdock::mcp {

namespace {

using Json = tintdock::json::Json;

// The existing record, or an empty one when the file is missing or is anything but an object
// whose every member is a (finite) number.
Json readRecord(const std::string& path) {
  auto file = tintdock::files::readWholeFile(path);
  if (file.status != tintdock::files::ReadStatus::Ok) return Json::object();
  auto parsed = tintdock::json::parse(file.bytes);
  if (!parsed || !parsed->is_object()) return Json::object();
  for (const auto& [client, time] : parsed->items()) {
    // A number too large for a double parses as infinity and would be written back as null,
    // which would spoil the record for everyone; treat it as malformed instead.
    if (!time.is_number() || (time.is_number_float() && !std::isfinite(time.get<double>()))) {
      return Json::object();
    }
  }
  return std::move(*parsed);
}

std::string parentFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

double currentTimeMillis() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() * 1000.0;
}

void recordUsageAt(const std::string& path, const std::string& clientId, double nowMillis) {
  Json record = readRecord(path);
  record[clientId] = nowMillis;
  // The write below reports the failure of a folder that could not be made.
  tintdock::files::createDirectories(parentFolder(path));
  auto bytes = tintdock::json::dumpCompact(record);
  if (!bytes) return;
  // Losing the latest time stamp to a power cut is harmless; a sync on every tool call is not
  // (several milliseconds each on a busy disk). The rename still keeps readers from ever
  // seeing a half-written record.
  tintdock::files::writeFileAtomically(path, *bytes, 0600, /*durable=*/false);
}

void recordUsage(const MCPServer& server) {
  recordUsageAt(server.lastUsedURL, server.clientId, currentTimeMillis());
}

}  // namespace tintdock::mcp
