// Linux: an eventfd for wake-ups, a process descriptor for a child's end, renameat2, the spawn
// action that sets a child's folder.
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/platform_unix.h"

namespace tintdock::platform {

namespace {

// Used only when the kernel has no process descriptors (before 5.3): the caller then checks
// the child at this pace.
constexpr int kCheckMs = 20;

}  // namespace

const char* name() { return "linux"; }

WakeUp::WakeUp() {
  readFd_ = writeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (readFd_ < 0) unix_parts::openWakePipe(readFd_, writeFd_);
}

WakeUp::~WakeUp() { unix_parts::closeWakeDescriptors(readFd_, writeFd_); }

void WakeUp::signal() const {
  if (writeFd_ < 0 || writeFd_ != readFd_) return unix_parts::signalWakePipe(writeFd_);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(writeFd_, &one, sizeof one);
}

bool makePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

// Called through syscall(): glibc 2.36's header declares pidfd_open without C linkage.
ChildWatch::ChildWatch(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}

ChildWatch::~ChildWatch() {
  if (fd_ >= 0) close(fd_);
}

bool ChildWatch::wait(pollfd* fds, size_t count, int timeoutMs) {
  if (fd_ < 0) {
    int limit = timeoutMs < 0 || timeoutMs > kCheckMs ? kCheckMs : timeoutMs;
    poll(fds, static_cast<nfds_t>(count), limit);
    return true;
  }
  // The caller's descriptors and the process descriptor, which is readable once the child
  // has ended.
  constexpr size_t kMost = 8;
  pollfd all[kMost + 1];
  if (count > kMost) count = kMost;
  for (size_t i = 0; i < count; ++i) all[i] = fds[i];
  all[count] = {fd_, POLLIN, 0};
  int n = poll(all, static_cast<nfds_t>(count + 1), timeoutMs);
  for (size_t i = 0; i < count; ++i) fds[i].revents = n > 0 ? all[i].revents : 0;
  return n > 0 && all[count].revents != 0;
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
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

bool fullSync(int fd) { return fsync(fd) == 0; }

std::optional<double> parseDouble(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod gives the infinity or the subnormal or zero.
    std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, unix_parts::cLocale());
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

#ifdef __GLIBC__

// Transparent huge pages of x86-64 and of arm64 with 4 KiB pages.
size_t largePageSize() { return 2u << 20; }

bool steerHeap(size_t mostOnHeap, size_t growBy) {
  if (mostOnHeap > INT_MAX || growBy > INT_MAX) return false;
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(mostOnHeap)) != 0 &&
         mallopt(M_TRIM_THRESHOLD, INT_MAX) != 0 &&
         mallopt(M_TOP_PAD, static_cast<int>(growBy)) != 0;
}

std::optional<HeapTop> heapTop() {
  // keepcost is the size of the top chunk; a chunk's header and the next one's size field
  // are the bookkeeping at its two ends.
  constexpr size_t kChunkHeaders = 32;
  return HeapTop{reinterpret_cast<uintptr_t>(sbrk(0)), mallinfo2().keepcost, kChunkHeaders};
}

bool adviseLargePages(uintptr_t from, size_t length) {
  return madvise(reinterpret_cast<void*>(from), length, MADV_HUGEPAGE) == 0;
}

#else  // another C library: its allocator is not steered

size_t largePageSize() { return 0; }

bool steerHeap(size_t, size_t) { return false; }

std::optional<HeapTop> heapTop() { return std::nullopt; }

bool adviseLargePages(uintptr_t, size_t) { return false; }

#endif

}  // namespace tintdock::platform
