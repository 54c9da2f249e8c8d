#include "common/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "common/paths.h"
#include "platform/platform.h"

namespace tintdock::files {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t kRandomLength = 6;  // the XXXXXX of mkstemp

// The names of the temporary files that exist right now, for the termination handler. A
// fixed array in static storage: the handler may neither allocate nor lock. A slot is claimed
// by compare-and-swap, filled, and only then marked recorded; the handler reads a name only
// from a recorded slot.
enum SlotState : int { kFree = 0, kFilling = 1, kRecorded = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");
constexpr int kSlots = 8;
constinit Slot slots[kSlots];

int recordName(const std::string& path) {
  if (path.size() >= sizeof(Slot::path)) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
      continue;
    }
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kRecorded, std::memory_order_release);
    return i;
  }
  return -1;
}

void forgetName(int slot) {
  if (slot >= 0) slots[slot].state.store(kFree, std::memory_order_release);
}

// Async-signal-safe only. A slot that another thread frees and fills anew while this runs
// could hand it a mixed name; that needs a whole write to start and reach its file in the
// moment between the signal and the end of the process, and the mixed name is at worst one
// that does not exist.
void onTermination(int signalNumber) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kRecorded) unlink(slot.path);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signalNumber, &standard, nullptr);
  // The signal is blocked while its handler runs, so it is taken, with its default action,
  // the moment this returns.
  raise(signalNumber);
}

// True the first time it is asked about `target` in this process.
bool firstTimeFor(const std::string& target) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  return seen.insert(target).second;
}

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kTerminationSignals) sigaddset(&set, s);
  return set;
}

// Holds the termination signals back in this thread for its lifetime; one that arrives
// meanwhile is taken when it ends.
class SignalBlock {
 public:
  SignalBlock() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalBlock() {
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved;
  }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kRandomLength || name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  for (char c : name.substr(prefix.size())) {
    if (!isLetterOrDigit(c)) return false;
  }
  return true;
}

// Removes `name` from the folder `dirFd` when it is a leftover: a regular file of ours, old
// enough, that nobody holds. It is removed while this holds its lock, so no writer can have
// it; and no writer ever locks a file it did not just create.
bool removeIfStale(int dirFd, const char* name, std::chrono::seconds minimumAge) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
  const time_t now = time(nullptr);
  if (now < st.st_mtime || now - st.st_mtime < minimumAge.count()) return false;

  // O_NOFOLLOW and O_NONBLOCK: what was checked above may have been swapped for a link or a
  // FIFO since; the same file is made sure of below.
  const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A file whose mode lets even its owner not read it cannot be asked about its lock; its
    // age alone decides, as on a file system without locks.
    return errno == EACCES && unlinkat(dirFd, name, 0) == 0;
  }
  struct stat opened;
  bool stale = fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
  // EWOULDBLOCK: a live writer holds it. Any other failure: no locks here, the age decides.
  if (stale && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) stale = false;
  const bool removed = stale && unlinkat(dirFd, name, 0) == 0;
  close(fd);
  return removed;
}

}  // namespace

void removeTemporaryFilesOnTermination() {
  for (int s : kTerminationSignals) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) != 0) continue;
    // Ignored (nohup, a background job) stays ignored; ours already is ours.
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
    struct sigaction handler {};
    handler.sa_handler = onTermination;
    handler.sa_mask = terminationSignals();  // one handler run at a time per thread
    handler.sa_flags = SA_RESTART;
    sigaction(s, &handler, nullptr);
  }
}

void blockTerminationSignalsInThisThread() {
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TemporaryFile::TemporaryFile(const std::string& target) {
  // Before the new file takes its room on the disk: leftovers of a large file may be what a
  // nearly full disk is short of. Once per target and process: leftovers come from processes
  // that have died, and a server that rewrites its small record on every call would pay for
  // a folder listing each time.
  if (firstTimeFor(target)) removeStaleTemporaryFiles(target);
  std::string name = target;
  name.append(kTemporaryInfix).append(kRandomLength, 'X');
  SignalBlock block;  // no signal between the file's creation and its record
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  fd_ = fd;
  path_ = std::move(name);
  slot_ = recordName(path_);
  // Tells removeStaleTemporaryFiles that a live writer has it. The file is fresh, so nobody
  // else holds it; a file system without locks refuses, and then the file's age alone tells.
  flock(fd_, LOCK_EX | LOCK_NB);
}

TemporaryFile::~TemporaryFile() {
  const int saved = errno;
  if (!path_.empty()) {
    // Removed before it is forgotten: a signal in between removes a name that no longer
    // exists. (Only a new mkstemp drawing the same six characters in that instant could be
    // hit; the other order would leave the file behind.)
    unlink(path_.c_str());
    forget();
  }
  if (fd_ >= 0) ::close(fd_);
  errno = saved;
}

bool TemporaryFile::close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

bool TemporaryFile::renameTo(const std::string& to, bool replaceExisting) {
  // Renamed before it is forgotten, for the reason given in the destructor.
  const bool moved = replaceExisting ? rename(path_.c_str(), to.c_str()) == 0
                                     : platform::renameWithoutReplacing(path_.c_str(), to.c_str());
  if (moved) forget();
  return moved;
}

void TemporaryFile::forget() {
  forgetName(slot_);
  slot_ = -1;
  path_.clear();
}

int removeStaleTemporaryFiles(const std::string& target, std::chrono::seconds minimumAge) {
  const std::string name = fileNameOf(target);
  if (name.empty()) return 0;
  const std::string prefix = name + std::string(kTemporaryInfix);
  const int dirFd = open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return 0;
  }
  // Collected first: removing entries during the walk may make readdir skip or repeat others.
  std::vector<std::string> candidates;
  while (const dirent* entry = readdir(dir)) {
    if (isTemporaryName(entry->d_name, prefix)) candidates.emplace_back(entry->d_name);
  }
  int removed = 0;
  for (const std::string& candidate : candidates) {
    if (removeIfStale(dirfd(dir), candidate.c_str(), minimumAge)) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace tintdock::files
