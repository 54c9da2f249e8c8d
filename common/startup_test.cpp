#include "common/startup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tintdock {
namespace {

// Runs `body` in a child process (the set-up changes the whole process for good) and returns
// how the child ended: its exit status, or 128 plus the signal that ended it.
template <typename Body>
int inChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StartProcessTest, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess) {
  int status = inChild([] {
    startProcess();
    int fds[2];
    if (pipe(fds) != 0) return 2;
    close(fds[0]);
    ssize_t n = write(fds[1], "x", 1);
    return n == -1 && errno == EPIPE ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "128 + 13 means SIGPIPE ended the process";
}

struct Region {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool heap = false;        // the region the allocator grows with brk
  bool largePages = false;  // advised to be backed by large pages ("hg")
};

// The process's memory regions as the kernel reports them; empty where it does not.
std::vector<Region> regions() {
  std::vector<Region> found;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long begin = 0, end = 0;
    char dash = 0;
    std::istringstream words(line);
    if (line.rfind("VmFlags:", 0) == 0) {
      if (!found.empty()) found.back().largePages = line.find(" hg") != std::string::npos;
    } else if (words >> std::hex >> begin >> dash >> end && dash == '-') {
      found.push_back({begin, end, line.find("[heap]") != std::string::npos, false});
    }
  }
  return found;
}

const Region* regionOf(const std::vector<Region>& all, const void* p) {
  auto a = reinterpret_cast<uintptr_t>(p);
  for (const Region& r : all) {
    if (a >= r.begin && a < r.end) return &r;
  }
  return nullptr;
}

// Exit statuses of the child below, each one broken promise.
enum HeapCheck {
  kKept = 0,
  kNotApplied = 10,
  kNoAdvisedRegion,
  kSmallBlockOnLargePage,
  kLargeBlockOffTheHeap,
  kHeapGivenBack,
};

TEST(PreferLargePagesForHeapTest, KeepsWhatItPromises) {
  int status = inChild([] {
    if (!preferLargePagesForHeap()) return int{kNotApplied};
    std::vector<Region> before = regions();
    const Region* advised = nullptr;
    for (const Region& r : before) {
      if (r.heap && r.largePages) advised = &r;
    }
    if (!advised || advised->begin % (2u << 20) != 0) return int{kNoAdvisedRegion};
    uintptr_t largeFrom = advised->begin;
    uintptr_t heapEnd = before.back().end;
    for (const Region& r : before) {
      if (r.heap) heapEnd = r.end;
    }
    // What a short request allocates stays below the first large page.
    std::vector<void*> small;
    for (int i = 0; i < 200; ++i) small.push_back(malloc(256));
    for (void* p : small) {
      if (reinterpret_cast<uintptr_t>(p) + 256 > largeFrom) return int{kSmallBlockOnLargePage};
    }
    // A block far above the allocator's usual mapping threshold comes from the heap, and the
    // heap keeps its size once the block is freed.
    constexpr size_t kBlock = 4u << 20;
    auto* block = static_cast<char*>(malloc(kBlock));
    std::vector<Region> during = regions();
    const Region* first = regionOf(during, block);
    const Region* last = regionOf(during, block + kBlock - 1);
    if (!first || !last || !first->heap || !last->heap) return int{kLargeBlockOffTheHeap};
    free(block);
    uintptr_t endAfter = 0;
    for (const Region& r : regions()) {
      if (r.heap) endAfter = r.end;
    }
    for (void* p : small) free(p);
    return int{endAfter >= heapEnd ? kKept : kHeapGivenBack};
  });
  if (status == kNotApplied) GTEST_SKIP() << "this system or allocator has no large-page heap";
  const char* broken = status == kNoAdvisedRegion         ? "no 2 MiB-aligned heap region advised"
                       : status == kSmallBlockOnLargePage ? "a small block past the small stretch"
                       : status == kLargeBlockOffTheHeap  ? "a 4 MiB block mapped off the heap"
                       : status == kHeapGivenBack         ? "the heap shrank after a free"
                                                          : "the child failed";
  EXPECT_EQ(status, kKept) << broken;
}

}  // namespace
}  // namespace tintdock
