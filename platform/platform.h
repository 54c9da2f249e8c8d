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
#include <cstdint>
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

// Makes the child that `actions` start begin in `folder`. False (errno set) where the system
// cannot set a new process's folder; the child then starts in this process's folder.
bool setSpawnFolder(posix_spawn_file_actions_t* actions, const char* folder);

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

// The heap's allocator, for the start-up's large-page set-up (common/startup.h). Where the
// allocator grows one heap region at its end and can be steered (Linux with glibc) these do
// what they say; elsewhere largePageSize() is 0, heapTop() is nothing and the others refuse.

// The size of a large page the kernel can back the heap with; 0 where it has none.
size_t largePageSize();

// Blocks of up to `mostOnHeap` bytes come from the heap instead of a mapping of their own,
// the heap's top is never given back to the system, and each time the heap grows it grows by
// `growBy` more than asked. False (nothing changed, or only part) when the allocator refuses.
bool steerHeap(size_t mostOnHeap, size_t growBy);

struct HeapTop {
  uintptr_t end = 0;         // the first address past the heap
  size_t free = 0;           // the free space at its top, handed out before the heap grows
  size_t blockOverhead = 0;  // what the allocator writes of its own at a block's two ends
};
std::optional<HeapTop> heapTop();

// Asks the kernel to back the `length` bytes at `from` (large-page aligned) with large pages
// once they are touched. Advice only: false when refused.
bool adviseLargePages(uintptr_t from, size_t length);

}  // namespace tintdock::platform
