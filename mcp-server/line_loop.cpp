#include "mcp-server/line_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "json/reader.h"
#include "mcp-server/line_splitter.h"
#include "mcp-server/wire.h"
#include "unicode/unicode.h"

namespace tintdock::mcp {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// A descriptor handed to us in non-blocking mode is waited on, never taken for end of input.
void waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// Waits until `inFd` has something to read (or has ended); false, without waiting further,
// once `stopFd` is readable.
bool awaitInput(int inFd, int stopFd) {
  if (stopFd < 0) return true;
  pollfd fds[2] = {{inFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) >= 0) return fds[1].revents == 0;
    if (errno != EINTR) return true;  // the read then tells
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
  std::optional<tintdock::json::Object> request;
  if (document.parse(line, nullptr, parser)) request = document.root().asObject();
  if (!request) {
    out += parseErrorReply();
    return true;
  }
  return handleRequest(server, requestFromObject(*request, line), out);
}

std::optional<LineSplitter::Item> LineSplitter::next() {
  while (scanFrom_ < buffer_.size()) {
    const char* start = buffer_.data();
    const void* found = std::memchr(start + scanFrom_, '\n', buffer_.size() - scanFrom_);
    if (!found) break;
    const size_t begin = lineStart_;
    const size_t end = static_cast<size_t>(static_cast<const char*>(found) - start);
    lineStart_ = scanFrom_ = end + 1;
    if (skipping_) {
      skipping_ = false;  // the rest of a line already reported ends here
      continue;
    }
    std::string_view line(start + begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > maxLineBytes_) return Item{true, {}};
    return Item{false, line};
  }
  scanFrom_ = buffer_.size();

  // A "\r" at the end of what has arrived may be the first half of a CRLF whose "\n" comes in
  // the next read: it is not counted, as it would not be if both had come in one read.
  size_t pending = buffer_.size() - lineStart_;
  if (pending > 0 && buffer_.back() == '\r') --pending;
  if (skipping_) {
    buffer_.clear();
    lineStart_ = scanFrom_ = 0;
  } else if (pending > maxLineBytes_) {
    // Report it now rather than after the whole line has streamed past.
    skipping_ = true;
    buffer_.clear();
    lineStart_ = scanFrom_ = 0;
    return Item{true, {}};
  } else if (lineStart_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(lineStart_));
    scanFrom_ -= lineStart_;
    lineStart_ = 0;
  }
  return std::nullopt;
}

std::optional<LineSplitter::Item> LineSplitter::finish() {
  if (finished_) return std::nullopt;
  finished_ = true;
  if (skipping_ || lineStart_ >= buffer_.size()) return std::nullopt;
  std::string_view line(buffer_.data() + lineStart_, buffer_.size() - lineStart_);
  if (line.size() > maxLineBytes_) return Item{true, {}};
  return Item{false, line};
}

char* LineSplitter::space(size_t size) {
  // Only the unfinished line is kept here, at most the limit, so growth can stop at the limit
  // plus one read instead of doubling past it.
  used_ = buffer_.size();
  if (buffer_.capacity() < used_ + size) {
    buffer_.reserve(
        std::min(std::max(buffer_.capacity() * 2, used_ + size), maxLineBytes_ + 2 * size));
  }
  buffer_.resize(used_ + size);
  return buffer_.data() + used_;
}

int runServer(const MCPServer& server, const LoopOptions& options) {
  log(options.errFd, startLine(server));
  LineSplitter lines(options.maxLineBytes);
  // One buffer for every reply line and one parser for every request, both reused.
  std::string out;
  tintdock::json::Parser parser;
  bool inputEnded = false;
  for (;;) {
    std::optional<LineSplitter::Item> item = inputEnded ? lines.finish() : lines.next();
    if (!item) {
      if (inputEnded) break;
      if (!awaitInput(options.inFd, options.stopFd)) {
        log(options.errFd, kStopSignalMessage);
        return 0;
      }
      const size_t n = readSome(options.inFd, lines.space(kReadChunk), kReadChunk);
      lines.received(n);
      inputEnded = n == 0;
      continue;
    }
    out.clear();
    if (item->tooLong) {
      out += parseErrorReply();
    } else if (!appendReplyToLine(server, item->line, out, &parser)) {
      continue;
    }
    out.push_back('\n');
    if (!writeLine(options.outFd, out)) {
      log(options.errFd, kStdoutClosedMessage);
      return 0;
    }
  }
  log(options.errFd, kStdinClosedMessage);
  return 0;
}

}  // namespace tintdock::mcp
