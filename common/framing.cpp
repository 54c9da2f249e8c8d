#include "common/framing.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/files.h"

namespace tintdock::framing {

namespace {

constexpr std::string_view kOversized = "Rejecting oversized message: ";
constexpr std::string_view kParseFailed = "Failed to parse JSON: ";
constexpr std::string_view kSendFailed = "Failed to send message: ";
constexpr std::string_view kNotContainer = "the top-level value is not an object or an array";

// Reading grows the body buffer in steps as data arrives, starting here: an announced length
// is only a claim, and a peer that announces 4 GiB and then stops costs no more than it sent.
constexpr size_t kFirstChunk = 64 * 1024;

enum class Chunk { Complete, Ended, Woken };

ReadResult withStatus(ReadStatus status) {
  ReadResult result;
  result.status = status;
  return result;
}

// A read that stopped before its chunk was complete.
ReadResult cutShort(Chunk chunk) {
  return withStatus(chunk == Chunk::Woken ? ReadStatus::Woken : ReadStatus::Ended);
}

// Waits until `fd` has data (or has ended) or `wakeFd` is readable. False when woken.
bool waitReadable(int fd, int wakeFd) {
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n = poll(fds, wakeFd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;  // let read() report the problem
    }
    if (wakeFd >= 0 && fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Reads until `buffer` holds `length` bytes, growing it as the data comes in.
Chunk readExactly(int fd, int wakeFd, std::string& buffer, size_t length) {
  size_t have = 0;
  buffer.clear();
  while (have < length) {
    if (have == buffer.size()) {
      size_t grown = buffer.empty() ? kFirstChunk : buffer.size() * 2;
      buffer.resize(grown < length ? grown : length);
    }
    if (!waitReadable(fd, wakeFd)) return Chunk::Woken;
    ssize_t n = read(fd, buffer.data() + have, buffer.size() - have);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Chunk::Ended;
    }
    if (n == 0) return Chunk::Ended;
    have += static_cast<size_t>(n);
  }
  buffer.resize(have);
  return Chunk::Complete;
}

// Parses a whole body. Only a JSON object is a request; an array is refused quietly, any other
// value with the parse diagnostic.
ReadResult parseBody(std::string_view body, const Log& log) {
  ReadResult result;
  std::string error;
  if (!result.document.parse(body, &error)) {
    emit(log, kParseFailed, error);
    result.status = ReadStatus::NotJson;
    return result;
  }
  json::Value root = result.document.root();
  if (root.isObject()) {
    result.status = ReadStatus::Frame;
  } else if (root.isArray()) {
    result.status = ReadStatus::NotObject;
  } else {
    emit(log, kParseFailed, kNotContainer);
    result.status = ReadStatus::NotJson;
  }
  return result;
}

}  // namespace

ReadResult readFrame(int fd, const ReaderOptions& options, int wakeFd) {
  std::string header;
  if (Chunk got = readExactly(fd, wakeFd, header, 4); got != Chunk::Complete) {
    return cutShort(got);
  }
  uint32_t length = 0;
  std::memcpy(&length, header.data(), sizeof length);

  if (options.maxMessageSize && length > *options.maxMessageSize) {
    // The body stays unread: the caller ends the conversation.
    emit(options.log, kOversized,
         std::to_string(length) + " bytes (max " + std::to_string(*options.maxMessageSize) + ")");
    return withStatus(ReadStatus::TooLarge);
  }

  std::string body;
  if (Chunk got = readExactly(fd, wakeFd, body, length); got != Chunk::Complete) {
    return cutShort(got);
  }
  return parseBody(body, options.log);
}

SendStatus sendFrame(int fd, std::string_view body, std::mutex* lock, const Log& log) {
  if (body.size() > UINT32_MAX) {
    emit(log, kSendFailed, "the message is too long for a frame");
    return SendStatus::NotSerialisable;
  }
  uint32_t length = static_cast<uint32_t>(body.size());
  char header[4];
  std::memcpy(header, &length, sizeof length);

  std::unique_lock<std::mutex> guard;
  if (lock) guard = std::unique_lock<std::mutex>(*lock);
  bool written = files::writeAll(fd, std::string_view(header, sizeof header), body);
  return written ? SendStatus::Sent : SendStatus::PeerGone;
}

}  // namespace tintdock::framing
