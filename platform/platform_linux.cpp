// Linux: an eventfd for wake-ups, a process descriptor for a child's end, renameat2.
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

void preferLargePagesForHeap() {
#ifdef __GLIBC__
  // Measured on a 1.3 MB preference file: the fresh server touched about 2,200 new pages (the
  // file, the JSON reader's working memory, the records) and spent most of its CPU time in
  // page faults; from 2 MiB pages the same work takes a handful of faults.
  constexpr size_t kLargePage = 2u << 20;
  constexpr size_t kSmallPage = 4096;
  // The heap's first stretch stays on small pages: a ping, an initialize or a status check
  // uses about 70 KB of it and so never touches a large page, whose zeroing alone costs more
  // than such a request's few page faults. Larger work pays at most 32 more faults.
  constexpr size_t kSmallFirst = 128u << 10;
  // The heap is grown once by this much address space (not memory: pages are given only when
  // touched), so that it stays one region that the advice below covers.
  constexpr size_t kReserve = 64u << 20;
  // The most the allocator accepts: blocks up to this size come from the heap.
  constexpr int kMostOnHeap = 32 << 20;
  if (mallopt(M_MMAP_THRESHOLD, kMostOnHeap) == 0 || mallopt(M_TRIM_THRESHOLD, INT_MAX) == 0 ||
      mallopt(M_TOP_PAD, static_cast<int>(kReserve)) == 0) {
    return;
  }
  // Only whole, aligned large pages can be large, and only where nothing has been touched
  // yet: the first boundary that leaves the page at the heap's current end and the small
  // stretch below it alone.
  auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t from = (end + kSmallPage + kSmallFirst + kLargePage - 1) & ~(kLargePage - 1);
  uintptr_t smallFrom = from - kSmallFirst;
  // A block reaching from the free space at the top of the heap up to the small stretch makes
  // the heap grow by the reserve, and puts what comes next at the stretch's start. It is never
  // touched, so it never becomes memory, and it is never freed. The allocator writes its
  // bookkeeping only at the block's two ends, below the stretch.
  constexpr size_t kHeaders = 32;
  size_t topFree = mallinfo2().keepcost;
  if (topFree > end || smallFrom - (end - topFree) <= kHeaders) return;
  static void* gap = nullptr;  // kept where leak checkers see it
  gap = malloc(smallFrom - (end - topFree) - kHeaders);
  if (!gap) return;
  auto grown = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kLargePage - 1);
  // Advice only: where large pages are off, or none is free, the kernel gives small ones.
  if (grown > from) madvise(reinterpret_cast<void*>(from), grown - from, MADV_HUGEPAGE);
#endif
}

}  // namespace tintdock::platform
