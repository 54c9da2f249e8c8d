// The native-messaging frame: a 32-bit length in native byte order followed by that many bytes
// of UTF-8 JSON holding one object. Shared by both browser hosts; their differences are the
// options below.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/log.h"
#include "json/reader.h"

namespace tintdock::framing {

using tintdock::Log;

struct ReaderOptions {
  // Largest body accepted; a larger announced length is refused without reading the body.
  // Nothing: no limit (the body is then read as it arrives, never allocated up front).
  std::optional<uint32_t> maxMessageSize;
  // Receives "Rejecting oversized message: ..." and "Failed to parse JSON: ..."; may be empty.
  Log log;
};

// What one read gave. Every status but Frame ends a conversation; the hosts tell only Woken
// (the timer stopped them) from the others (the browser's input is over or unusable).
enum class ReadStatus {
  Frame,      // a whole frame holding a JSON object
  Ended,      // the input ended, or could not be read, before a whole frame had arrived
  TooLarge,   // the announced length is over the limit (logged); the body is left unread
  NotJson,    // the body is not one JSON value (logged), a NUL byte or a bare scalar included
  NotObject,  // the body is a JSON array (not logged)
  Woken,      // `wakeFd` became readable first
};

struct ReadResult {
  ReadStatus status = ReadStatus::Ended;
  // The frame's object (document.root()), only when status is Frame.
  json::Document document;
};

// Reads one frame from `fd`, blocking until it has arrived. `wakeFd`, when >= 0, is polled
// beside `fd`: once it becomes readable the call gives up with Woken, also in the middle of a
// frame (the browser host's timer uses it to end a pending read).
ReadResult readFrame(int fd, const ReaderOptions& options, int wakeFd = -1);

// What one write gave.
enum class SendStatus {
  Sent,
  // Nothing was written: the text is too long for a 32-bit length (logged as "Failed to send
  // message: ...").
  NotSerialisable,
  // A write failed: the peer has closed its end. Part of the frame may have gone out.
  PeerGone,
};

// Writes one frame to `fd` whose body is `body`, compact JSON text: the length and the body
// handed to the kernel together (files::writeAll), under `lock` when given, so that frames from
// two threads never interleave.
SendStatus sendFrame(int fd, std::string_view body, std::mutex* lock = nullptr,
                     const Log& log = {});

}  // namespace tintdock::framing
