#include "common/startup.h"

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "common/temporary_files.h"
#include "platform/platform.h"

namespace tintdock {

namespace {

constexpr size_t kSmallPage = 4096;
// The heap's first stretch stays on small pages: a ping, an initialize or a status check uses
// about 70 KB of it and so never touches a large page, whose zeroing alone costs more than
// such a request's few page faults. Larger work pays at most 32 more faults.
constexpr size_t kSmallFirst = 128u << 10;
// The heap is grown once by this much address space (not memory: pages are given only when
// touched), so that it stays one region that the advice covers.
constexpr size_t kReserve = 64u << 20;
// The most the allocator accepts: blocks up to this size come from the heap.
constexpr size_t kMostOnHeap = 32u << 20;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Set once, before the handler is installed, and only read after that.
const platform::WakeUp* stopWakeUp = nullptr;
struct sigaction previousAction[std::size(kStopSignals)];

// Async-signal-safe only: a write to the wake-up and sigaction.
void onStopSignal(int signalNumber) {
  stopWakeUp->signal();
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (kStopSignals[i] == signalNumber) sigaction(signalNumber, &previousAction[i], nullptr);
  }
}

}  // namespace

int stopLoopOnTerminationSignals() {
  static const platform::WakeUp wakeUp;
  if (wakeUp.fd() < 0) return -1;
  stopWakeUp = &wakeUp;
  sigset_t all;
  sigemptyset(&all);
  for (int s : kStopSignals) sigaddset(&all, s);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    struct sigaction& previous = previousAction[i];
    if (sigaction(kStopSignals[i], nullptr, &previous) != 0) continue;
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = onStopSignal;
    handler.sa_mask = all;
    handler.sa_flags = SA_RESTART;
    sigaction(kStopSignals[i], &handler, nullptr);
  }
  return wakeUp.fd();
}

void startProcess() {
  signal(SIGPIPE, SIG_IGN);
  files::removeTemporaryFilesOnTermination();
  preferLargePagesForHeap();
}

bool preferLargePagesForHeap() {
  const size_t largePage = platform::largePageSize();
  if (largePage == 0 || !platform::steerHeap(kMostOnHeap, kReserve)) return false;
  auto top = platform::heapTop();
  if (!top || top->free > top->end) return false;
  // Only whole, aligned large pages can be large, and only where nothing has been touched
  // yet: the first boundary that leaves the page at the heap's current end and the small
  // stretch below it alone.
  uintptr_t from = (top->end + kSmallPage + kSmallFirst + largePage - 1) & ~(largePage - 1);
  uintptr_t smallFrom = from - kSmallFirst;
  uintptr_t freeFrom = top->end - top->free;
  if (smallFrom - freeFrom <= top->blockOverhead) return false;
  // A block reaching from the free space at the top of the heap up to the small stretch makes
  // the heap grow by the reserve, and puts what comes next at the stretch's start. It is never
  // touched, so it never becomes memory, and it is never freed. The allocator writes its
  // bookkeeping only at the block's two ends, below the stretch.
  static void* gap = nullptr;  // kept where leak checkers see it
  gap = malloc(smallFrom - freeFrom - top->blockOverhead);
  if (!gap) return false;
  auto grown = platform::heapTop();
  if (!grown) return false;
  uintptr_t until = grown->end & ~(largePage - 1);
  return until > from && platform::adviseLargePages(from, until - from);
}

}  // namespace tintdock
