// macOS: a kernel event queue for a child's end, F_FULLFSYNC, renamex_np, strtod_l. Wake-ups
// and pipes are the portable ones: a pipe, its flags set after it is made.
#include <fcntl.h>
#include <stdio.h>
#include <sys/event.h>
#include <unistd.h>
#include <xlocale.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/platform_unix.h"

namespace tintdock::platform {

namespace {

// After the child has ended, or when the kernel would not watch it, waits are cut to this
// and the caller checks with waitpid.
constexpr int kCheckMs = 20;
constexpr size_t kMost = 8;

}  // namespace

const char* name() { return "darwin"; }

WakeUp::WakeUp() { unix_parts::openWakePipe(readFd_, writeFd_); }

WakeUp::~WakeUp() { unix_parts::closeWakeDescriptors(readFd_, writeFd_); }

void WakeUp::signal() const { unix_parts::signalWakePipe(writeFd_); }

bool makePipe(int fds[2]) { return unix_parts::pipeWithFlags(fds, /*nonBlocking=*/false); }

// One kernel queue per watched child, holding its exit note; the caller's descriptors are
// added to it at each wait. (A queue's descriptor is not reliably pollable on macOS, so the
// wait is kevent() itself rather than poll() on the queue.)
ChildWatch::ChildWatch(pid_t pid) : fd_(kqueue()) {
  if (fd_ < 0) return;
  struct kevent note;
  EV_SET(&note, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (!unix_parts::setCloseOnExec(fd_) || kevent(fd_, &note, 1, nullptr, 0, nullptr) != 0) {
    // A child that has already ended cannot be watched (ESRCH): the capped waits below find
    // it at once.
    close(fd_);
    fd_ = -1;
  }
}

ChildWatch::~ChildWatch() {
  if (fd_ >= 0) close(fd_);
}

bool ChildWatch::wait(pollfd* fds, size_t count, int timeoutMs) {
  if (fd_ < 0) {
    int limit = timeoutMs < 0 ? kCheckMs : std::min(timeoutMs, kCheckMs);
    poll(fds, static_cast<nfds_t>(count), limit);
    return true;
  }
  count = std::min(count, kMost);
  struct kevent changes[kMost];
  for (size_t i = 0; i < count; ++i) {
    fds[i].revents = 0;
    // Oneshot: a note that fired is gone, one that did not is updated by the next wait's
    // EV_ADD; closing a descriptor removes its notes.
    EV_SET(&changes[i], fds[i].fd, EVFILT_READ, EV_ADD | EV_ONESHOT, 0, 0,
           reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
  }
  struct timespec limit = {timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
  struct kevent events[kMost + 1];
  int n = kevent(fd_, changes, static_cast<int>(count), events, static_cast<int>(count + 1),
                 timeoutMs < 0 ? nullptr : &limit);
  bool ended = false;
  bool refused = false;
  for (int k = 0; k < n; ++k) {
    const struct kevent& event = events[k];
    if (event.filter == EVFILT_PROC) {
      ended = true;
      continue;
    }
    size_t i = static_cast<size_t>(reinterpret_cast<uintptr_t>(event.udata));
    if (i >= count) continue;
    if (event.flags & EV_ERROR) {
      refused = true;  // the queue would not watch this descriptor
    } else {
      fds[i].revents = static_cast<short>(POLLIN | ((event.flags & EV_EOF) ? POLLHUP : 0));
    }
  }
  if (ended || refused) {
    // The exit note was oneshot (or the queue is of no use): from now on the capped waits
    // above serve, and the caller checks the child itself.
    close(fd_);
    fd_ = -1;
    return true;
  }
  return false;
}

void setSpawnAttributes(posix_spawnattr_t* attributes) {
  unix_parts::defaultSignalsInChild(attributes);
}

bool setSpawnFolder(posix_spawn_file_actions_t* actions, const char* folder) {
  const int rc = posix_spawn_file_actions_addchdir_np(actions, folder);
  if (rc != 0) errno = rc;
  return rc == 0;
}

bool renameWithoutReplacing(const char* from, const char* to) {
  return renamex_np(from, to, RENAME_EXCL) == 0;
}

bool fullSync(int fd) {
  if (fcntl(fd, F_FULLFSYNC) == 0) return true;
  // File systems that cannot flush the drive's cache (network shares, some external drives)
  // refuse; fsync is then the most there is.
  return fsync(fd) == 0;
}

std::optional<double> parseDouble(std::string_view text) {
  return unix_parts::parseDecimalReal(text, [](const char* begin, char** end) {
    return strtod_l(begin, end, unix_parts::cLocale());
  });
}

// The heap is not steered here: the allocator gives no view of its top.
size_t largePageSize() { return 0; }

bool steerHeap(size_t, size_t) { return false; }

std::optional<HeapTop> heapTop() { return std::nullopt; }

bool adviseLargePages(uintptr_t, size_t) { return false; }

}  // namespace tintdock::platform
