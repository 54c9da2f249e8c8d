// Diagnostics: each program's one log operation, handed down to the code that has something to
// say as a function that takes one line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tintdock {

// Takes one diagnostic line (no line break at its end). An empty function discards the line.
using Log = std::function<void(std::string_view)>;

// Passes `line` to `log` when there is one.
inline void emit(const Log& log, std::string_view line) {
  if (log) log(line);
}

// Passes `prefix` followed by `detail` as one line; the line is only put together when there
// is a log to take it.
inline void emit(const Log& log, std::string_view prefix, std::string_view detail) {
  if (!log) return;
  std::string line(prefix);
  line.append(detail);
  log(line);
}

}  // namespace tintdock
