// The few operating-system facilities that differ between Linux, macOS and other POSIX
// systems. Everything else in the programs is written against POSIX and the C++ library.
//
// One implementation per system is linked: platform_linux.cpp, platform_darwin.cpp, or
// platform_posix.cpp (the portable fallback, which any POSIX system can build; on Linux the
// build option TINTDOCK_FORCE_PORTABLE selects it so that the path macOS shares is tested).
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace tintdock::platform {

// Which implementation was linked: "linux", "darwin" or "posix".
const char* name();

// A descriptor that another thread can make readable, so that a thread blocked in poll() on
// it (and on its real input) wakes up. Once signalled it stays readable.
class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  // For poll(); -1 when the system refused a descriptor (the waiter then only sees its input).
  int fd() const { return readFd_; }
  // Any thread; async-signal-safe.
  void signal() const;

 private:
  int readFd_ = -1;
  int writeFd_ = -1;  // the same as readFd_ where one descriptor serves both ends
};

// A pipe whose two ends are close-on-exec. False (errno set) when none could be made.
bool makePipe(int fds[2]);

// Watches one child process for its end while the caller also waits on descriptors.
class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid);
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  // Waits, as poll() does, until one of `fds` (at most 8) has an event (its revents set), the child
  // ends, or `timeoutMs` passes (-1: no limit). Interrupted waits return early. Returns true when
  // the child may have ended: the caller then reaps it with waitpid(WNOHANG), which tells.
  // Where the system cannot report a child's end, the wait is cut short every few
  // milliseconds and returns true, so the caller checks at that pace.
  bool wait(pollfd* fds, size_t count, int timeoutMs);

 private:
  // The system's handle on the child's end, when it has one.
  [[maybe_unused]] int fd_ = -1;
  // Waits so far without such a handle.
  [[maybe_unused]] int idleChecks_ = 0;
};

// Sets how every child starts: default handling of every signal and nothing blocked (this
// process ignores SIGPIPE and its threads block signals, which exec would pass on).
void setSpawnAttributes(posix_spawnattr_t* attributes);

// Renames `from` to `to` only when nothing exists at `to`, in one step: EEXIST when something
// does. False with errno set on failure (ENOTSUP where the system cannot do it in one step).
bool renameWithoutReplacing(const char* from, const char* to);

// Makes the file's (or folder's) data and metadata durable: on macOS plain fsync stops at the
// drive's cache. False with errno set.
bool fullSync(int fd);

// Reads the whole of `text` as a decimal real ("1.5", "-2e-3", ".5", "inf", "nan" in any
// letter case), in the C locale whatever the process's locale. A leading "+", white space or
// a hexadecimal form is not accepted. A value too large for a double reads as the infinity of
// its sign, one too small as the nearest subnormal or zero. Nothing when `text` is not
// entirely one such number.
std::optional<double> parseDouble(std::string_view text);

// Lets the heap serve large blocks from large pages where the system has them: a process that
// starts, reads a few megabytes once and ends spends most of its time faulting in fresh 4 KiB
// pages, one trap each. Call once, first thing in main(), before any large allocation. The
// first 128 KiB stay on small pages, so that a short run pays for no large one. Large blocks
// then stay on the heap (they are reused rather than mapped and unmapped each time) and the
// heap is not given back to the system until the process ends; the resident size grows in
// steps of a large page. Does nothing where the system or its allocator offers no such thing.
void preferLargePagesForHeap();

}  // namespace tintdock::platform
