// Whole-file reads and atomic whole-file writes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/paths.h"

namespace tintdock::files {

// What reading a file found. Readers that parse what they read (prefs/file.h) use the same
// statuses; readWholeFile itself never gives Damaged.
enum class ReadStatus {
  Ok,
  Missing,     // no such file (ENOENT, or a missing folder on the way)
  Damaged,     // read, but not what its reader takes: the file may be replaced
  Unreadable,  // exists but cannot be read: permission, I/O error, a folder, ...
};

struct ReadResult {
  ReadStatus status = ReadStatus::Missing;
  std::string bytes;
  int error = 0;  // errno when not Ok
};

// Reads the whole file at `path`. Follows symbolic links, as the platform's reads do.
ReadResult readWholeFile(const std::string& path);

// Whether the regular file at `path` holds exactly `bytes`: read in chunks and compared as
// they come, so no copy of the file is made. False for anything else (missing, unreadable,
// not a regular file, other bytes).
bool fileHolds(const std::string& path, std::string_view bytes);

struct WriteResult {
  bool ok = false;
  std::string error;  // readable description when !ok
};

// Replaces the file at `path` with `bytes` atomically: a temporary file beside it
// (TemporaryFile: path + ".tmp-XXXXXX"), written in full, synced to the disk, then renamed
// over the target (and the folder synced). An existing target keeps its permission bits; a
// new one gets `newFileMode`. Either the old content or the whole new content is at `path`
// afterwards, never a mix. The temporary file never outlives a failure, nor a termination
// signal once removeTemporaryFilesOnTermination() is in place; leftovers of a writer killed
// outright are removed by a process's first write of the same file
// (removeStaleTemporaryFiles). The folder must exist.
// With `durable` false the two syncs are skipped: readers still see the old or the new
// content, but a power cut may leave either behind (or an empty file on some file systems).
// Only for small, rewritable state such as a last-use record, where a sync per write costs
// more than the data is worth.
// With `ifExists` Keep the file is only created: whatever is at `path` (a file, a folder, even
// a link to nothing, which is not followed) is kept and the write fails, also when it appears
// while the new content is being written; the new file gets `newFileMode`.
enum class IfExists { Replace, Keep };
WriteResult writeFileAtomically(const std::string& path, std::string_view bytes,
                                mode_t newFileMode = 0600, bool durable = true,
                                IfExists ifExists = IfExists::Replace);

// Creates `path` and any missing parent folders (mode 0755 before umask). True when the
// folder exists afterwards.
bool createDirectories(const std::string& path);

// Writes all of `bytes` to `fd`, retrying interrupted and short writes; a descriptor in
// non-blocking mode is waited on rather than given up. False on any other error (e.g. EPIPE
// when the peer has gone).
bool writeAll(int fd, std::string_view bytes);
// The same for `first` followed by `second`, handed to the kernel in one call where the
// descriptor takes them whole: a reader of a pipe wakes once, with both.
bool writeAll(int fd, std::string_view first, std::string_view second);

bool fileExists(const std::string& path);  // anything at the path, following links

}  // namespace tintdock::files
