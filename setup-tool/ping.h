// The registered program started as the browser starts a native-messaging host, and asked for
// a ping in the browser's frame.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "setup-tool/layout.h"

namespace tintdock::setup {

// The request, as the browser's extension sends it.
inline constexpr const char* kPingRequest = R"({"type":"ping"})";

// The largest message the browser takes from a host.
inline constexpr uint32_t kMaxReply = 1024 * 1024;

struct PingResult {
  bool answered = false;  // a whole frame holding a JSON object came back
  std::string reply;      // its compact text, members in their order
  std::string replyType;  // its "type", when that is a string
  long milliseconds = 0;  // from the start to the whole reply
  std::string problem;    // why there is no answer, when !answered
  // How a program that ended before a whole reply ended.
  std::optional<int> exitStatus;
  int signal = 0;
};

// Starts `program` with `origin` as its one argument, in the program's folder and a process
// group of its own, its stderr discarded; sends the ping and reads one frame back within
// `timeout`. The program then gets its input closed and two seconds to end; one that does not
// end, or did not answer, is killed with its group. `layout` chooses how the end of a program
// killed by a signal is explained. The process must ignore SIGPIPE (startProcess() does): a
// program that ends before it reads the request makes the write fail.
PingResult pingHost(const std::string& program, const std::string& origin,
                    std::chrono::duration<double> timeout, Layout layout);

}  // namespace tintdock::setup
