#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform.h"

extern char** environ;

namespace tintdock::process {

namespace {

using Clock = std::chrono::steady_clock;

// After SIGTERM at the deadline, a child gets this long before SIGKILL.
constexpr std::chrono::milliseconds kKillGrace{1000};
// After the child is reaped, what is already in the pipes is still collected, within reason.
constexpr int kFinalDrainReads = 64;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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

}  // namespace

Result run(const std::string& path, const std::vector<std::string>& args, const Options& options) {
  Result result;

  Fd outRead, outWrite, errRead, errWrite;
  if (!makePipe(outRead, outWrite) || (options.pipeStderr && !makePipe(errRead, errWrite))) {
    result.startError = std::string("cannot create a pipe: ") + std::strerror(errno);
    return result;
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), STDOUT_FILENO);
  if (options.pipeStderr) {
    posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), STDERR_FILENO);
  }
  platform::setSpawnAttributes(&setup.attributes);

  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  argvStore.push_back(path);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc's and macOS's posix_spawn report a failed exec (a missing file, no permission) as
  // their result and leave no child behind; elsewhere the child may exit with status 127.
  int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  outWrite.reset();
  errWrite.reset();
  if (rc != 0) {
    result.startError = std::strerror(rc);
    return result;
  }
  result.started = true;

  platform::ChildWatch exitWatch(pid);

  const auto start = Clock::now();
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point termAt = options.timeout ? start + *options.timeout : kNever;
  Clock::time_point killAt = kNever;
  int status = 0;
  bool statusKnown = false;
  bool reaped = false;

  auto tryReap = [&] {
    for (;;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        statusKnown = true;
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      // ECHILD: the child was reaped elsewhere (SIGCHLD ignored reaps automatically); its
      // status is lost, but there is nothing left to wait for.
      return r < 0;
    }
  };

  while (!reaped) {
    auto now = Clock::now();
    if (now >= termAt) {
      kill(pid, SIGTERM);
      result.timedOut = true;
      termAt = kNever;
      killAt = now + kKillGrace;
    }
    if (now >= killAt) {
      kill(pid, SIGKILL);
      killAt = kNever;
    }

    struct pollfd fds[2];
    size_t count = 0;
    int outIndex = -1, errIndex = -1;
    if (outRead.get() >= 0) {
      outIndex = static_cast<int>(count);
      fds[count++] = {outRead.get(), POLLIN, 0};
    }
    if (errRead.get() >= 0) {
      errIndex = static_cast<int>(count);
      fds[count++] = {errRead.get(), POLLIN, 0};
    }

    int timeoutMs = -1;
    auto limitTo = [&](Clock::duration d) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
      if (ms < 0) ms = 0;
      if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = static_cast<int>(ms);
    };
    if (termAt != kNever) limitTo(termAt - now);
    if (killAt != kNever) limitTo(killAt - now);

    const bool mayHaveEnded = exitWatch.wait(fds, count, timeoutMs);
    if (outIndex >= 0 && fds[outIndex].revents != 0 && !readSome(outRead.get(), &result.output)) {
      outRead.reset();
    }
    if (errIndex >= 0 && fds[errIndex].revents != 0 && !readSome(errRead.get(), nullptr)) {
      errRead.reset();
    }
    if (mayHaveEnded || (outRead.get() < 0 && errRead.get() < 0)) {
      // With both pipes closed the child is normally gone or going; a child that closed its
      // output but keeps running is still bounded by the deadline, via the poll timeout.
      reaped = tryReap();
    }
  }

  // The child is gone; a grandchild may still hold the pipes open, so take only what is
  // already there.
  drainWithoutBlocking(outRead, &result.output);
  drainWithoutBlocking(errRead, nullptr);

  if (statusKnown && WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace tintdock::process
