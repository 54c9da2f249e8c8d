#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace tintdock::process {

namespace {

using Clock = Deadline::Clock;

// After SIGTERM at the deadline, a child gets this long before SIGKILL.
constexpr std::chrono::milliseconds kKillGrace{1000};
// After the child is reaped, what is already in the pipes is still collected, within reason.
constexpr int kFinalDrainReads = 64;

// A pipe whose ends are close-on-exec and never one of the standard descriptors: when the
// process has closed 0, 1 or 2, a new pipe would get those numbers, and dup2 onto the same
// number in the child would leave the close-on-exec flag set.
bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (!platform::makePipe(fds)) return false;
  for (int& fd : fds) {
    if (fd <= 2) {
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      close(fd);
      fd = moved;
    }
  }
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return fds[0] >= 0 && fds[1] >= 0;
}

// Reads what is available; false once the pipe has ended (or failed).
bool readSome(int fd, std::string* sink) {
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (sink) sink->append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

void drainWithoutBlocking(Fd& fd, std::string* sink) {
  if (fd.get() < 0) return;
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  char buffer[16384];
  for (int i = 0; i < kFinalDrainReads; ++i) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (sink) sink->append(buffer, static_cast<size_t>(n));
  }
  fd.reset();
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Connects the child's descriptor `target` as `how` says. For a pipe, `mine` gets this
// process's end and `theirs` the child's, which the caller closes once the child has started.
bool connect(SpawnSetup& setup, int target, Stream how, Fd& mine, Fd& theirs) {
  switch (how) {
    case Stream::Inherit:
      return true;
    case Stream::Null:
      return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                              target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) == 0;
    case Stream::Pipe:
      if (target == STDIN_FILENO ? !makePipe(theirs, mine) : !makePipe(mine, theirs)) {
        return false;
      }
      return posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), target) == 0;
  }
  return false;
}

// Reaps `pid` without waiting: true once it is gone, with its wait status in `status` when
// known.
bool tryReap(pid_t pid, std::optional<int>& status) {
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == pid) {
      status = raw;
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    // ECHILD: the child was reaped elsewhere (SIGCHLD ignored reaps automatically); its
    // status is lost, but there is nothing left to wait for.
    return r < 0;
  }
}

// Collects the child's stdout into `output` and its stderr into `errors` (discarded when
// null) until the child has ended, acting on the deadline on the way; then reaps it. Its wait
// status, when known.
std::optional<int> waitForEnd(Child& child, Deadline& deadline, Result& result,
                              std::string* errors) {
  platform::ChildWatch exitWatch(child.pid);
  std::optional<int> status;
  bool reaped = false;
  while (!reaped) {
    const auto now = Clock::now();
    switch (deadline.due(now)) {
      case Deadline::Action::Terminate:
        kill(child.pid, SIGTERM);
        result.timedOut = true;
        break;
      case Deadline::Action::Kill:
        kill(child.pid, SIGKILL);
        break;
      case Deadline::Action::None:
        break;
    }

    struct pollfd fds[2];
    size_t count = 0;
    int outIndex = -1, errIndex = -1;
    if (child.out.get() >= 0) {
      outIndex = static_cast<int>(count);
      fds[count++] = {child.out.get(), POLLIN, 0};
    }
    if (child.err.get() >= 0) {
      errIndex = static_cast<int>(count);
      fds[count++] = {child.err.get(), POLLIN, 0};
    }

    const bool mayHaveEnded = exitWatch.wait(fds, count, deadline.waitMs(now));
    if (outIndex >= 0 && fds[outIndex].revents != 0 && !readSome(child.out.get(), &result.output)) {
      child.out.reset();
    }
    if (errIndex >= 0 && fds[errIndex].revents != 0 && !readSome(child.err.get(), errors)) {
      child.err.reset();
    }
    if (mayHaveEnded || (child.out.get() < 0 && child.err.get() < 0)) {
      // With both pipes closed the child is normally gone or going; a child that closed its
      // output but keeps running is still bounded by the deadline, via the wait's limit.
      reaped = tryReap(child.pid, status);
    }
  }

  // The child is gone; a grandchild may still hold the pipes open, so take only what is
  // already there.
  drainWithoutBlocking(child.out, &result.output);
  drainWithoutBlocking(child.err, errors);
  return status;
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

std::optional<Child> spawn(const std::string& path, const std::vector<std::string>& args,
                           const Streams& streams, std::string* error, const Placement& placement) {
  SpawnSetup setup;
  Child child;
  Fd childIn, childOut, childErr;  // the child's ends, closed here once it has started
  if (!connect(setup, STDIN_FILENO, streams.in, child.in, childIn) ||
      !connect(setup, STDOUT_FILENO, streams.out, child.out, childOut) ||
      !connect(setup, STDERR_FILENO, streams.err, child.err, childErr)) {
    if (error) *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  platform::setSpawnAttributes(&setup.attributes);
  if (placement.ownProcessGroup) {
    short flags = 0;
    posix_spawnattr_getflags(&setup.attributes, &flags);
    posix_spawnattr_setflags(&setup.attributes, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  if (!placement.folder.empty()) {
    platform::setSpawnFolder(&setup.actions, placement.folder.c_str());
  }

  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  argvStore.push_back(path);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // glibc's and macOS's posix_spawn report a failed exec (a missing file, no permission) as
  // their result and leave no child behind; elsewhere the child may exit with status 127.
  int rc = posix_spawn(&child.pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(),
                       environ);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return std::nullopt;
  }
  return child;
}

Deadline::Deadline(Clock::time_point start, std::optional<std::chrono::milliseconds> timeout,
                   std::chrono::milliseconds grace)
    : termAt_(timeout ? start + *timeout : kNever), grace_(grace) {}

Deadline::Action Deadline::due(Clock::time_point now) {
  if (now >= termAt_) {
    termAt_ = kNever;
    killAt_ = now + grace_;
    return Action::Terminate;
  }
  if (now >= killAt_) {
    killAt_ = kNever;
    return Action::Kill;
  }
  return Action::None;
}

int Deadline::waitMs(Clock::time_point now) const {
  int timeoutMs = -1;
  for (Clock::time_point at : {termAt_, killAt_}) {
    if (at == kNever) continue;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
    if (ms < 0) ms = 0;
    if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = static_cast<int>(ms);
  }
  return timeoutMs;
}

Result run(const std::string& path, const std::vector<std::string>& args, const Options& options) {
  Result result;
  const Streams streams{Stream::Inherit, Stream::Pipe,
                        options.pipeStderr ? Stream::Pipe : Stream::Inherit};
  std::optional<Child> child = spawn(path, args, streams, &result.startError);
  if (!child) return result;
  result.started = true;

  Deadline deadline(Clock::now(), options.timeout, kKillGrace);
  std::optional<int> status =
      waitForEnd(*child, deadline, result, options.collectStderr ? &result.errors : nullptr);
  if (status && WIFEXITED(*status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(*status);
  } else if (status && WIFSIGNALED(*status)) {
    result.signal = WTERMSIG(*status);
  }
  return result;
}

}  // namespace tintdock::process
