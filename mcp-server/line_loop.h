// The stdio loop of TintdockMCP: one JSON-RPC request per line in, one compact JSON reply per
// line out. Single-threaded; a line is handled and its reply written before the next is read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "mcp-server/server.h"

namespace tintdock::mcp {

// A longer line is refused with the parse-error reply and skipped up to its "\n", so that a
// client streaming garbage cannot make the server grow without bound.
inline constexpr size_t kMaxLineBytes = size_t{64} << 20;

inline constexpr std::string_view kStdinClosedMessage = "stdin closed; exiting";
inline constexpr std::string_view kStdoutClosedMessage = "stdout closed; exiting";
inline constexpr std::string_view kStopSignalMessage = "termination signal; exiting";

struct LoopOptions {
  int inFd = 0;
  int outFd = 1;  // reply lines only; nothing else is ever written here
  int errFd = 2;  // the log
  // When readable, the loop ends before its next read, as at the end of input
  // (stopLoopOnTerminationSignals in common/startup.h); -1: only the input ends it.
  int stopFd = -1;
  size_t maxLineBytes = kMaxLineBytes;
};

// Writes `message` and "\n" to `fd` at once, unbuffered.
void log(int fd, std::string_view message);

// The compact parse-error reply: "id" null, code -32700.
const std::string& parseErrorReply();

// Appends the reply text (without "\n") for one line whose terminator has been removed to
// `out`; false, with nothing appended, for a blank line (spaces, tabs, other Unicode space
// separators) and for a notification. A line that is not exactly one JSON object (not JSON,
// not UTF-8, nested deeper than the parser allows, or any other JSON value) gets the
// parse-error reply. Replies are written straight from the records and cannot fail.
// `parser`, when given, lends its working memory (the loop keeps one for all lines).
bool appendReplyToLine(const MCPServer& server, std::string_view line, std::string& out,
                       tintdock::json::Parser* parser = nullptr);

// Logs the start line and serves lines until the input ends, then logs "stdin closed; exiting".
// Stops early, logging "stdout closed; exiting", when a reply cannot be written (the client
// has gone), and, logging "termination signal; exiting", when the stop descriptor becomes
// readable: the lines already read are served first, the rest is not read. Returns the exit
// status: always 0.
int runServer(const MCPServer& server, const LoopOptions& options = {});

}  // namespace tintdock::mcp
