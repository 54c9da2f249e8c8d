#include "framing.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files.h"

namespace tintdock::framing {

namespace {

constexpr std::string_view kOversized = "Rejecting oversized message: ";
constexpr std::string_view kParseFailed = "Failed to parse JSON: ";
constexpr std::string_view kSendFailed = "Failed to send message: ";
constexpr std::string_view kNotContainer = "the top-level value is not an object or an array";

// Reading grows the body buffer in steps as data arrives, starting here: an announced length
// is only a claim, and a peer that announces 4 GiB and then stops costs no more than it sent.
constexpr size_t kFirstChunk = 64 * 1024;

enum class ReadOutcome { Complete, Ended, Woken };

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
ReadOutcome readExactly(int fd, int wakeFd, std::string& buffer, size_t length) {
  size_t have = 0;
  buffer.clear();
  while (have < length) {
    if (have == buffer.size()) {
      size_t grown = buffer.empty() ? kFirstChunk : buffer.size() * 2;
      buffer.resize(grown < length ? grown : length);
    }
    if (!waitReadable(fd, wakeFd)) return ReadOutcome::Woken;
    ssize_t n = read(fd, buffer.data() + have, buffer.size() - have);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return ReadOutcome::Ended;
    }
    if (n == 0) return ReadOutcome::Ended;
    have += static_cast<size_t>(n);
  }
  buffer.resize(have);
  return ReadOutcome::Complete;
}

}  // namespace

std::optional<json::Json> readMessage(int fd, const ReaderOptions& options, int wakeFd) {
  std::string header;
  if (readExactly(fd, wakeFd, header, 4) != ReadOutcome::Complete) return std::nullopt;
  uint32_t length = 0;
  std::memcpy(&length, header.data(), sizeof length);

  if (options.maxMessageSize && length > *options.maxMessageSize) {
    // The body stays unread: the caller ends the conversation.
    emit(options.log, kOversized,
         std::to_string(length) + " bytes (max " + std::to_string(*options.maxMessageSize) + ")");
    return std::nullopt;
  }

  std::string body;
  if (readExactly(fd, wakeFd, body, length) != ReadOutcome::Complete) return std::nullopt;

  std::string error;
  std::optional<json::Json> value = json::parse(body, &error);
  if (!value) {
    emit(options.log, kParseFailed, error);
    return std::nullopt;
  }
  if (value->is_object()) return value;
  if (!value->is_array()) emit(options.log, kParseFailed, kNotContainer);
  return std::nullopt;
}

bool sendMessage(int fd, const json::Json& message, std::mutex* lock, const Log& log) {
  std::optional<std::string> body = json::dumpCompact(message);
  if (!body) {
    emit(log, kSendFailed, "the message cannot be serialised");
    return false;
  }
  return sendFrame(fd, *body, lock, log);
}

bool sendFrame(int fd, std::string_view body, std::mutex* lock, const Log& log) {
  if (body.size() > UINT32_MAX) {
    emit(log, kSendFailed, "the message is too long for a frame");
    return false;
  }
  uint32_t length = static_cast<uint32_t>(body.size());
  char header[4];
  std::memcpy(header, &length, sizeof length);

  std::unique_lock<std::mutex> guard;
  if (lock) guard = std::unique_lock<std::mutex>(*lock);
  return files::writeAll(fd, std::string_view(header, sizeof header)) && files::writeAll(fd, body);
}

}  // namespace tintdock::framing
