#include "line_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files.h"
#include "json_util.h"
#include "unicode.h"

namespace tintdock::mcp {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// A descriptor handed to us in non-blocking mode is waited on, never taken for end of input.
void waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// Bytes read, 0 at end of input; a read error also ends the input.
size_t readSome(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitFor(fd, POLLIN);
      continue;
    }
    return 0;
  }
}

// Writes `out` (one reply line with its "\n") at once, so a reader never sees half a line;
// false when the client no longer reads.
bool writeLine(int fd, const std::string& out) { return files::writeAll(fd, out); }

}  // namespace

void log(int fd, std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  files::writeAll(fd, line);  // a closed stderr does not stop the server
}

const std::string& parseErrorReply() {
  static const std::string reply = [] {
    std::string text;
    appendErrorReply(text, "null", kParseErrorCode, kParseErrorMessage);
    return text;
  }();
  return reply;
}

bool appendReplyToLine(const MCPServer& server, std::string_view line, std::string& out,
                       tintdock::json::Parser* parser) {
  if (tintdock::unicode::isBlank(line)) return false;
  // The whole line, untrimmed: JSON's own white space around the object is fine, other
  // Unicode spaces are not. The parser refuses invalid UTF-8, NUL bytes and deep nesting.
  tintdock::json::Document document;
  tintdock::json::Object request;
  if (!document.parse(line, nullptr, parser) || document.root().get(request) != simdjson::SUCCESS) {
    out += parseErrorReply();
    return true;
  }
  return handleRequest(server, requestFromObject(request), out);
}

std::optional<std::string> replyToLine(const MCPServer& server, std::string_view line, int) {
  std::string out;
  if (!appendReplyToLine(server, line, out)) return std::nullopt;
  return out;
}

int runServer(const MCPServer& server, const LoopOptions& options) {
  log(options.errFd, startLine(server));

  // buffer[lineStart, size) is the unfinished line; bytes before scanFrom hold no "\n".
  // A vector, not a string: its reserve allocates exactly what is asked for.
  std::vector<char> buffer;
  size_t lineStart = 0;
  size_t scanFrom = 0;
  bool skipping = false;  // inside an over-long line already answered

  // One buffer for every reply line and one parser for every request, both reused.
  std::string out;
  tintdock::json::Parser parser;
  // False when the reply could not be written.
  auto serveLine = [&](std::string_view line) {
    out.clear();
    if (line.size() > options.maxLineBytes) {
      out += parseErrorReply();
    } else if (!appendReplyToLine(server, line, out, &parser)) {
      return true;
    }
    out.push_back('\n');
    return writeLine(options.outFd, out);
  };

  bool atEnd = false;
  while (!atEnd) {
    while (scanFrom < buffer.size()) {
      const char* start = buffer.data();
      const void* found = std::memchr(start + scanFrom, '\n', buffer.size() - scanFrom);
      if (!found) break;
      size_t end = static_cast<const char*>(found) - start;
      if (skipping) {
        skipping = false;
      } else {
        std::string_view line(start + lineStart, end - lineStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!serveLine(line)) {
          log(options.errFd, kStdoutClosedMessage);
          return 0;
        }
      }
      lineStart = scanFrom = end + 1;
    }
    scanFrom = buffer.size();

    if (skipping) {
      buffer.clear();
      lineStart = scanFrom = 0;
    } else if (buffer.size() - lineStart > options.maxLineBytes) {
      // Answer now rather than after the whole line has streamed past.
      out = parseErrorReply() + "\n";
      if (!writeLine(options.outFd, out)) {
        log(options.errFd, kStdoutClosedMessage);
        return 0;
      }
      skipping = true;
      buffer.clear();
      lineStart = scanFrom = 0;
    } else if (lineStart > 0) {
      buffer.erase(buffer.begin(), buffer.begin() + lineStart);
      scanFrom -= lineStart;
      lineStart = 0;
    }

    // Only the unfinished line is kept here, at most maxLineBytes, so growth can stop at the cap
    // plus one read instead of doubling past it.
    size_t used = buffer.size();
    if (buffer.capacity() < used + kReadChunk) {
      buffer.reserve(std::min(std::max(buffer.capacity() * 2, used + kReadChunk),
                              options.maxLineBytes + 2 * kReadChunk));
    }
    buffer.resize(used + kReadChunk);
    size_t n = readSome(options.inFd, buffer.data() + used, kReadChunk);
    buffer.resize(used + n);
    atEnd = n == 0;
  }

  // A last line without "\n" still counts.
  if (!skipping && lineStart < buffer.size()) {
    if (!serveLine(std::string_view(buffer.data() + lineStart, buffer.size() - lineStart))) {
      log(options.errFd, kStdoutClosedMessage);
      return 0;
    }
  }
  log(options.errFd, kStdinClosedMessage);
  return 0;
}

}  // namespace tintdock::mcp
