// Temporary files beside a file that is being replaced: the one way the atomic writers make
// them, so that none outlives its writer. A temporary file of `target` is named
// target + ".tmp-" + six letters or digits (mkstemp's pattern). While it exists its writer
// holds an exclusive flock() on it and its name is recorded where a termination handler can
// find it; a file of that name that nobody holds and that has not changed for a while is a
// leftover of a writer that died (SIGKILL, a power cut), which a process's first write of the
// same target removes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tintdock::files {

inline constexpr std::string_view kTemporaryInfix = ".tmp-";

// A temporary file that changed less than this long ago is never removed as stale, even
// when nobody holds its lock: a writer takes the lock a moment after it creates the file and
// gives it up when it closes the file just before the rename, and some file systems have no
// locks at all. There a long write of a large file still changes the file with every block
// written; only its final sync, or a writer stopped for longer (SIGSTOP, a sleeping machine),
// could reach this age, and such a writer then finds its file gone and reports a failed
// write: the target keeps its old content.
inline constexpr std::chrono::minutes kStaleAfter{10};

// For SIGTERM, SIGINT and SIGHUP, each where its disposition is the default: installs a
// handler that removes the temporary files of the writes under way in any thread, then
// restores the default disposition and raises the signal again, so that the process ends by
// that signal exactly as it would without the handler (a parent sees the same status). A
// signal that the process was started with ignored (nohup, a background job) stays ignored.
// The handler does only async-signal-safe work (lock-free atomics, unlink, sigaction, raise).
// Call from main() before any other thread starts and before any write; calling it again does
// nothing.
void removeTemporaryFilesOnTermination();

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, for threads that never write files
// (the helper's check timer): the process then takes them on a thread that does. A writer
// blocks them in its own thread for the few instructions in which its file exists but is not
// yet recorded; with every other thread blocking them too, such a signal waits until the
// record is made and no window is left.
void blockTerminationSignalsInThisThread();

// One temporary file beside `target`. Not copyable; any thread; the record for the handler
// has room for a few at once across all threads (a write beyond those, or with a path longer
// than PATH_MAX, is not seen by the handler and is left to the stale-file removal).
class TemporaryFile {
 public:
  // The first time in this process for `target`, removes its stale temporary files
  // (removeStaleTemporaryFiles). Then creates target + ".tmp-XXXXXX" with mode 0600 and
  // close-on-exec, locks it and records its name.
  // valid() is false, with errno set, when it cannot be created.
  explicit TemporaryFile(const std::string& target);
  // Closes the file if still open and removes it unless it was renamed into place.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // False when it could not be created, and once it has been renamed (path() is then empty).
  bool valid() const { return !path_.empty(); }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Closes the descriptor, which also drops the lock. False with errno set (e.g. a write
  // error that a network file system reports only now); the file is then still there.
  bool close();
  // Renames the file to `to`, replacing what is there, or, with `replaceExisting` false,
  // only when nothing is there (EEXIST otherwise; see platform::renameWithoutReplacing).
  // Afterwards nothing is left to remove. False with errno set; the file is then still there.
  bool renameTo(const std::string& to, bool replaceExisting = true);

 private:
  void forget();

  std::string path_;
  int fd_ = -1;
  int slot_ = -1;  // where the handler finds the name, or -1
};

// Removes the stale temporary files of `target` from its folder: entries named exactly
// target's file name + ".tmp-" + six letters or digits that are regular files (not links,
// folders or anything else), owned by this process's user, unchanged for at least `minimumAge`
// by their modification time (a time in the future is not old) and not locked by a writer.
// Everything else is kept. Errors are ignored (a folder that cannot be read removes nothing).
// Returns how many were removed.
int removeStaleTemporaryFiles(const std::string& target,
                              std::chrono::seconds minimumAge = kStaleAfter);

}  // namespace tintdock::files
