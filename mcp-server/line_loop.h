// The stdio loop of TintdockMCP: one JSON-RPC request per line in, one compact JSON reply per
// line out. Single-threaded; a line is handled and its reply written before the next is read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server.h"

namespace tintdock::mcp {

// A longer line is refused with the parse-error reply and skipped up to its "\n", so that a
// client streaming garbage cannot make the server grow without bound.
inline constexpr size_t kMaxLineBytes = size_t{64} << 20;

inline constexpr std::string_view kStdinClosedMessage = "stdin closed; exiting";
inline constexpr std::string_view kStdoutClosedMessage = "stdout closed; exiting";

struct LoopOptions {
  int inFd = 0;
  int outFd = 1;  // reply lines only; nothing else is ever written here
  int errFd = 2;  // the log
  size_t maxLineBytes = kMaxLineBytes;
};

// Cuts the bytes read from the client into lines. Pure: the caller reads into space() and
// reports how much arrived with received(); next() then hands out what is complete.
// A line ends at "\n", and one "\r" before it belongs to the terminator; a last line without
// "\n" comes from finish(). A line longer than the limit is reported as too long, once: as soon
// as its unfinished part passes the limit (its rest is then skipped up to its "\n"), or when it
// arrives whole within one read. A "\r" that ends the unfinished part is not counted yet, so a
// CRLF counts the same whether its two bytes arrive together or apart. Only the unfinished line
// is kept, never more than the limit plus one read.
// An allocator whose vectors leave new elements uninitialised: room made for a read is not
// zero-filled first, so a short line touches one page of it rather than the whole chunk.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class LineSplitter {
 public:
  struct Item {
    bool tooLong = false;
    std::string_view line;  // without its terminator; empty when tooLong
  };

  explicit LineSplitter(size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

  // The next complete line, or nothing until more input has been received. The view stays
  // valid until the next call.
  std::optional<Item> next();
  // At the end of input: the last line when it had no "\n" (at most once), else nothing.
  std::optional<Item> finish();

  // Room for up to `size` more bytes; then received(n) with the number actually written there.
  char* space(size_t size);
  void received(size_t n) { buffer_.resize(used_ + n); }

 private:
  size_t maxLineBytes_;
  // buffer_[lineStart_, size) is the unfinished line; bytes before scanFrom_ hold no "\n".
  // A vector, not a string: its reserve allocates exactly what is asked for.
  std::vector<char, UninitialisedAllocator<char>> buffer_;
  size_t lineStart_ = 0;
  size_t scanFrom_ = 0;
  size_t used_ = 0;        // the size before space() made room
  bool skipping_ = false;  // inside an over-long line already reported
  bool finished_ = false;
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

// appendReplyToLine as a string of its own, or nothing.
std::optional<std::string> replyToLine(const MCPServer& server, std::string_view line, int errFd);

// Logs the start line and serves lines until the input ends, then logs "stdin closed; exiting".
// Stops early, logging "stdout closed; exiting", when a reply cannot be written (the client
// has gone). Returns the exit status: always 0.
int runServer(const MCPServer& server, const LoopOptions& options = {});

}  // namespace tintdock::mcp
