// The legacy host's debug log: every line is stamped with the UTC time, written to standard
// error and appended to a log file.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace tintdock::legacy {

// Where the host's own log lines go.
inline constexpr const char* kDebugLogPath = "/tmp/tintdock_debug.log";

struct DebugLog {
  std::string path = kDebugLogPath;   // the file lines are appended to
  int errFd = 2;                      // standard error
  WallClock now = currentTimeMillis;  // stamps each line
};

// "[YYYY-MM-DD hh:mm:ss +0000] " + message + "\n", the time in UTC. Line breaks inside the
// message are written as the two characters \n or \r, so that every call gives one line.
std::string formatLogLine(std::string_view message, std::time_t now);

// Writes one stamped line to `target.errFd` and appends it to `target.path` (one write() each).
// The file is opened afresh for every line, created 0600 when missing, never truncated. It
// lives in a folder every local user can write to, so a symbolic link, a FIFO, or a file that
// belongs to another user at that path is never written: the line then goes to standard error
// only. Never fails towards the caller.
void log(const DebugLog& target, std::string_view message);

}  // namespace tintdock::legacy
