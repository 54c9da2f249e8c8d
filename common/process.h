// Running a short-lived child process and collecting its output.
#pragma once

#include <sys/types.h>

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
  // With pipeStderr: keep what the child wrote to stderr in Result::errors.
  bool collectStderr = false;
};

struct Result {
  bool started = false;
  std::string startError;  // why it could not be started, when !started
  bool exited = false;     // ended by exit(); otherwise by a signal
  int exitStatus = -1;     // when exited
  int signal = 0;          // the signal that ended it, when !exited and its status is known
  bool timedOut = false;   // the timeout fired and terminated the child
  std::string output;      // everything the child wrote to stdout
  std::string errors;      // what it wrote to stderr, with Options::collectStderr
};

// Starts `path` with `args` (argv[0] is `path`) through posix_spawn, no shell, stdin inherited,
// stdout on a close-on-exec pipe. Blocks until the child has ended and has been reaped; never
// leaves a zombie. Safe to call from several threads at once.
Result run(const std::string& path, const std::vector<std::string>& args, const Options& options);

// ---- The steps of run, also used by the tests' own runner ----------------------------------

// An owned descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// How one of the child's standard streams is connected.
enum class Stream { Inherit, Pipe, Null };

struct Streams {
  Stream in = Stream::Inherit;
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
};

// A started child: its pid and this process's ends of the streams given as Stream::Pipe
// (the write end for stdin). The other ends are closed here; every end is close-on-exec.
struct Child {
  pid_t pid = -1;
  Fd in, out, err;
};

// Where a child starts, beyond its streams.
struct Placement {
  // Its working folder where the system can give a new process one (platform::setSpawnFolder);
  // this process's folder otherwise, and when empty.
  std::string folder;
  // It leads a process group of its own, so that killpg() ends it with whatever it started.
  bool ownProcessGroup = false;
};

// Starts `path` with `args` (argv[0] is `path`) and the current environment through
// posix_spawn, no shell, with every signal at its default and none blocked. Nothing, with the
// reason in `error`, when it could not be started; no child is left behind then.
std::optional<Child> spawn(const std::string& path, const std::vector<std::string>& args,
                           const Streams& streams, std::string* error,
                           const Placement& placement = {});

// The timeout of one run: once it has passed the child is sent SIGTERM, and SIGKILL a grace
// period later. A pure record of times; the caller sends the signals.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { None, Terminate, Kill };

  // No timeout: nothing is ever due.
  Deadline(Clock::time_point start, std::optional<std::chrono::milliseconds> timeout,
           std::chrono::milliseconds grace);

  // What is due at `now`; each action is due once, Kill only after Terminate.
  Action due(Clock::time_point now);
  // How long a wait starting at `now` may last before the next action is due, in whole
  // milliseconds rounded up: -1 when none is due ever, 0 when one is due already.
  int waitMs(Clock::time_point now) const;

 private:
  static constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point termAt_;
  Clock::time_point killAt_ = kNever;
  std::chrono::milliseconds grace_;
};

}  // namespace tintdock::process
