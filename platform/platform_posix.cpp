// The portable fallback: plain POSIX, for any system without a file of its own. On Linux the
// build option TINTDOCK_FORCE_PORTABLE links it in place of platform_linux.cpp, so that these
// paths, which macOS shares, are tested there too.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/platform_unix.h"

namespace tintdock::platform {

namespace {

// Without a way to learn of a child's end, the wait is cut to this and the caller checks:
// first every millisecond (a short-lived child is usually gone at once), then at a slower
// pace for one that runs on.
constexpr int kFirstCheckMs = 1;
constexpr int kSlowCheckMs = 20;
constexpr int kQuickChecks = 10;

}  // namespace

const char* name() { return "posix"; }

WakeUp::WakeUp() { unix_parts::openWakePipe(readFd_, writeFd_); }

WakeUp::~WakeUp() { unix_parts::closeWakeDescriptors(readFd_, writeFd_); }

void WakeUp::signal() const { unix_parts::signalWakePipe(writeFd_); }

bool makePipe(int fds[2]) { return unix_parts::pipeWithFlags(fds, /*nonBlocking=*/false); }

ChildWatch::ChildWatch(pid_t) {}

ChildWatch::~ChildWatch() = default;

bool ChildWatch::wait(pollfd* fds, size_t count, int timeoutMs) {
  int cap = idleChecks_ < kQuickChecks ? kFirstCheckMs : kSlowCheckMs;
  ++idleChecks_;
  int limit = timeoutMs < 0 ? cap : std::min(timeoutMs, cap);
  poll(fds, static_cast<nfds_t>(count), limit);
  return true;
}

void setSpawnAttributes(posix_spawnattr_t* attributes) {
  unix_parts::defaultSignalsInChild(attributes);
}

bool setSpawnFolder(posix_spawn_file_actions_t*, const char*) {
  // POSIX gives posix_spawn no working folder (the call that does is an extension).
  errno = ENOTSUP;
  return false;
}

bool renameWithoutReplacing(const char*, const char*) {
  // POSIX has no rename that refuses to replace; a check before rename() would leave a gap in
  // which another writer's file could be lost.
  errno = ENOTSUP;
  return false;
}

bool fullSync(int fd) { return fsync(fd) == 0; }

std::optional<double> parseDouble(std::string_view text) {
  // uselocale is per thread, so the switch does not disturb other threads.
  return unix_parts::parseDecimalReal(text, [](const char* begin, char** end) {
    locale_t previous = uselocale(unix_parts::cLocale());
    double value = std::strtod(begin, end);
    uselocale(previous);
    return value;
  });
}

// The heap is not steered here: the allocator gives no view of its top.
size_t largePageSize() { return 0; }

bool steerHeap(size_t, size_t) { return false; }

std::optional<HeapTop> heapTop() { return std::nullopt; }

bool adviseLargePages(uintptr_t, size_t) { return false; }

}  // namespace tintdock::platform
