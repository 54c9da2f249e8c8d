// The fixed state of TintdockMCP and the JSON-RPC dispatch of one request.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "json/writer.h"
#include "mcp-server/palette_reader.h"
#include "mcp-server/tools.h"
#include "mcp-server/wire.h"

namespace tintdock::mcp {

// Protocol revisions the server accepts; the first is the one it prefers.
inline constexpr std::array<std::string_view, 2> supportedVersions = {"2026-07-28", "2025-11-25"};

inline constexpr std::string_view kUnknownClient = "unknown";

// What the server takes from the world around it: main() fills it once at start-up, tests
// replace it.
struct ServerEnvironment {
  std::string home;                   // the home folder: both files lie under it
  WallClock now = currentTimeMillis;  // stamps the usage record
};

// Built once at start-up, never changed apart from the reader's cache of decoded palettes.
// Nothing is opened or created while building it.
struct MCPServer {
  PaletteReader reader;
  std::string clientId;
  std::string usageRecordPath;  // the usage record
  ServerEnvironment env;
};

// The value after the first argument equal to "--client" (verbatim, possibly empty), else
// "unknown". `args` is the whole argument list, program name included.
std::string clientIdFromArgs(const std::vector<std::string>& args);

// The server for `args`, with its two files under the environment's home.
MCPServer makeServer(const std::vector<std::string>& args, ServerEnvironment env);

// "TintdockMCP started for client '<id>' (supported protocol revisions: 2026-07-28, ...)".
std::string startLine(const MCPServer& server);

// {"name":"TintDock","version":"6.2"}: the server's name and the version it announces.
void writeServerInfo(tintdock::json::Writer& writer);

// The "params" "_meta" keys of the per-request revision.
inline constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kClientCapabilitiesKey =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";

// The one revision whose requests name their version in "_meta"; the others are spoken after an
// "initialize" handshake.
inline constexpr std::string_view kPerRequestVersion = "2026-07-28";

// Which rules serve a request. A request whose "params" "_meta" carries the protocol version
// key, of any type, is Modern and served by the per-request revision's rules; every other
// message is Legacy and served as the handshake revisions are.
enum class Era { Legacy, Modern };

// What a Modern request says about itself in "params" "_meta".
struct ModernMeta {
  std::optional<std::string_view> protocolVersion;  // the version key's value, a string
  bool hasClientCapabilities = false;               // the capabilities key holds an object
};

// What the server reads of one request: "method", "id" and "params", nothing else. Views
// into the parsed request, which outlives this.
struct Request {
  std::string_view method;                          // "" when absent or not a string
  std::string id = "null";                          // the id as JSON text, "null" when absent
  bool hasId = false;                               // an "id" member of any type, null included
  std::optional<std::string_view> protocolVersion;  // "params" "protocolVersion", a string
  ToolCall call;                                    // the rest of "params" that tools read
  Era era = Era::Legacy;
  ModernMeta meta;  // read for a Modern request only
};

// The request read from a parsed request object. `text`, when given, is the line the object was
// parsed from: a number id is then copied as the number text it was sent as (the document keeps
// only its value), so a client that matches replies by the id's text finds its reply.
Request requestFromObject(const tintdock::json::Object& request, std::string_view text = {});

// recordUsageAt (usage_record.h) for the server's client and record, at the time the server's
// clock gives. Called for every "tools/call", before the tool runs.
void recordUsage(const MCPServer& server);

// Appends the compact reply to one request to `out`; false, with nothing appended, for a
// message that gets none. Never fails. A "tools/call" of either era updates the usage record
// first.
// - Legacy: only the two initialized notifications go unanswered; every other method is
//   answered, also without an id, and one outside the legacy method table gets the -32601
//   error reply.
// - Modern: a message without an id is a notification and never answered. A request is checked
//   in this order: the version key not a string, -32602; a version other than the per-request
//   revision, -32022 with the supported list; the capabilities key not an object, -32602; a
//   method outside the modern table ("server/discover", "tools/list", "tools/call"), -32601.
//   Every result says "resultType":"complete".
bool handleRequest(const MCPServer& server, const Request& request, std::string& out);

}  // namespace tintdock::mcp
