// The native-messaging frame: a 32-bit length in native byte order followed by that many bytes
// of UTF-8 JSON holding one object. Shared by both browser hosts; their differences are the
// options below.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "json_util.h"
#include "log.h"

namespace tintdock::framing {

using tintdock::Log;

struct ReaderOptions {
  // Largest body accepted; a larger announced length is refused without reading the body.
  // Nothing: no limit (the body is then read as it arrives, never allocated up front).
  std::optional<uint32_t> maxMessageSize;
  // Receives "Rejecting oversized message: ..." and "Failed to parse JSON: ..."; may be empty.
  Log log;
};

// Reads one frame from `fd` and returns its object; nothing at end of input, on a short
// frame, an oversized one, a body that is not JSON (a NUL byte included) or JSON that is not
// an object. Blocks until the frame has arrived. `wakeFd`, when >= 0, is polled beside `fd`:
// once it becomes readable the call gives up and returns nothing (the browser host's timer
// uses it to end a pending read).
std::optional<json::Json> readMessage(int fd, const ReaderOptions& options, int wakeFd = -1);

// Writes one frame to `fd`: the length and the compact body, as two writes made under `lock`
// (when given) so that frames from two threads never interleave. Returns false when the
// object cannot be serialised (logged as "Failed to send message: ...") or a write fails
// (the peer has gone).
bool sendMessage(int fd, const json::Json& message, std::mutex* lock = nullptr,
                 const Log& log = {});

// The same for a body that is already compact JSON text.
bool sendFrame(int fd, std::string_view body, std::mutex* lock = nullptr, const Log& log = {});

}  // namespace tintdock::framing
