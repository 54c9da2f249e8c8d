// Running a short-lived child process and collecting its output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tintdock::process {

struct Options {
  // Where the child's stderr goes: a pipe of its own that is drained and discarded, or the
  // parent's stderr.
  bool pipeStderr = true;
  // Terminate the child (SIGTERM, then SIGKILL after a grace period) when it has run this long.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Result {
  bool started = false;
  std::string startError;  // why it could not be started, when !started
  bool exited = false;     // ended by exit(); otherwise by a signal
  int exitStatus = -1;     // when exited
  bool timedOut = false;   // the timeout fired and terminated the child
  std::string output;      // everything the child wrote to stdout
};

// Starts `path` with `args` (argv[0] is `path`) through posix_spawn, no shell, stdin inherited,
// stdout on a close-on-exec pipe. Blocks until the child has ended and has been reaped; never
// leaves a zombie. Safe to call from several threads at once.
Result run(const std::string& path, const std::vector<std::string>& args, const Options& options);

}  // namespace tintdock::process
