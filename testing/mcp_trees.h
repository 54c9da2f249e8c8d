// Text and tree forms of TintdockMCP's request handling, for tests: a request line or a request
// tree in, the reply as a string or a tree out. Each goes through appendReplyToLine, what the
// line loop runs for every line, so what is tested is what the program runs. Header only: a
// test includes it beside the server headers it already links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/tree.h"
#include "mcp-server/line_loop.h"

namespace tintdock::mcp {

// The reply line (without "\n") to one line whose terminator has been removed; nothing for a
// line that gets none (a blank line, a notification).
inline std::optional<std::string> replyToLine(const MCPServer& server, std::string_view line) {
  std::string out;
  if (!appendReplyToLine(server, line, out)) return std::nullopt;
  return out;
}

// The reply to `request`, written as one compact line, read back as a tree; nothing when the
// line gets no reply or the tree cannot be written as text.
inline std::optional<json::Json> replyToRequest(const MCPServer& server,
                                                const json::Json& request) {
  std::optional<std::string> line = json::dumpCompact(request);
  if (!line) return std::nullopt;
  std::optional<std::string> reply = replyToLine(server, *line);
  if (!reply) return std::nullopt;
  return json::parse(*reply);
}

}  // namespace tintdock::mcp
