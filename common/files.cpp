#include "common/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/temporary_files.h"
#include "platform/platform.h"

namespace tintdock::files {

namespace {

std::string errorText(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Follows a chain of symbolic links at `path` to the path they finally name (which may not
// exist yet). Writing beside the final target keeps a user's linked dotfile setup intact;
// renaming over the link would replace the link with a regular file.
std::string resolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return path;
    std::string next(target.data(), static_cast<size_t>(n));
    if (next.empty()) return path;
    path = next[0] == '/' ? next : folderOf(path) + "/" + next;
  }
  return path;
}

// Puts the finished temporary file at `to` unless something is there. link() fails with
// EEXIST when anything is at `to`, also an entry that appeared after the caller looked; the
// temporary name is then removed with the TemporaryFile. Where the file system has no hard
// links, a rename that refuses to replace does the same.
bool placeWithoutReplacing(TemporaryFile& temp, const std::string& to) {
  if (link(temp.path().c_str(), to.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  return temp.renameTo(to, /*replaceExisting=*/false);
}

}  // namespace

ReadResult readWholeFile(const std::string& path) {
  ReadResult result;
  // O_NONBLOCK: a FIFO left at the path must not block the reader forever; it is refused below.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.error = errno;
    result.status =
        (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::Missing : ReadStatus::Unreadable;
    return result;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    result.error = errno;
    result.status = ReadStatus::Unreadable;
    close(fd);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    result.status = ReadStatus::Unreadable;
    close(fd);
    return result;
  }
  std::string bytes;
  // The size is a hint only: the file may grow or shrink while it is read.
  size_t capacity = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  bytes.resize(capacity);
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      result.status = ReadStatus::Unreadable;
      close(fd);
      return result;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(used);
  result.status = ReadStatus::Ok;
  result.bytes = std::move(bytes);
  return result;
}

WriteResult writeFileAtomically(const std::string& requestedPath, std::string_view bytes,
                                mode_t newFileMode, bool durable, IfExists ifExists) {
  WriteResult result;
  const bool keep = ifExists == IfExists::Keep;
  const std::string path = keep ? requestedPath : resolveLinks(requestedPath);
  const std::string folder = folderOf(path);

  mode_t mode = newFileMode & 07777;
  struct stat st;
  if (keep && lstat(path.c_str(), &st) == 0) {
    result.error = errorText("cannot create", path, EEXIST);
    return result;
  }
  if (!keep && stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      result.error = "not a regular file: " + path;
      return result;
    }
    mode = st.st_mode & 07777;
  }

  TemporaryFile temp(path);
  if (!temp.valid()) {
    result.error = errorText("cannot create a temporary file in", folder, errno);
    return result;
  }
  // The temporary file removes itself on every way out of here but the rename.
  auto fail = [&](const char* what, const std::string& where, int error) {
    result.error = errorText(what, where, error);
    return result;
  };
  if (!writeAll(temp.fd(), bytes)) return fail("cannot write", temp.path(), errno);
  if (fchmod(temp.fd(), mode) != 0) return fail("cannot set the mode of", temp.path(), errno);
  if (durable && !platform::fullSync(temp.fd())) return fail("cannot sync", temp.path(), errno);
  if (!temp.close()) return fail("cannot close", temp.path(), errno);
  if (keep) {
    if (!placeWithoutReplacing(temp, path)) return fail("cannot create", path, errno);
  } else if (!temp.renameTo(path)) {
    return fail("cannot replace", path, errno);
  }
  // The new name is durable only once the folder itself is synced. A file system that cannot
  // sync folders has still replaced the file, so this failing does not fail the write.
  if (durable) {
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      platform::fullSync(dirFd);
      close(dirFd);
    }
  }
  result.ok = true;
  return result;
}

bool fileHolds(const std::string& path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO left at the path must not block the reader; it is refused below.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) == bytes.size();
  std::array<char, 64 * 1024> chunk;
  size_t offset = 0;
  while (same) {
    ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      same = false;
    } else if (n == 0) {
      break;  // the end: same only when all of `bytes` has been seen
    } else {
      size_t got = static_cast<size_t>(n);
      same = got <= bytes.size() - offset &&
             std::memcmp(chunk.data(), bytes.data() + offset, got) == 0;
      offset += got;
    }
  }
  close(fd);
  return same && offset == bytes.size();
}

bool createDirectories(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Create each missing component in turn, from the root down.
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == '/') continue;
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {

// macOS refuses a write of more than INT_MAX bytes in one call; larger text goes in pieces.
constexpr size_t kMostPerWrite = size_t{1} << 30;

// True when the write that failed with errno may be tried again (after a wait for room).
bool mayRetryWrite(int fd) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd out{fd, POLLOUT, 0};
  while (poll(&out, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes, {}); }

bool writeAll(int fd, std::string_view first, std::string_view second) {
  while (!first.empty() || !second.empty()) {
    iovec pieces[2];
    int count = 0;
    size_t room = kMostPerWrite;
    for (std::string_view piece : {first, second}) {
      const size_t size = std::min(piece.size(), room);
      if (size == 0) continue;
      pieces[count++] = {const_cast<char*>(piece.data()), size};
      room -= size;
    }
    ssize_t n = writev(fd, pieces, count);
    if (n < 0) {
      if (mayRetryWrite(fd)) continue;
      return false;
    }
    if (n == 0) return false;
    auto written = static_cast<size_t>(n);
    const size_t fromFirst = std::min(written, first.size());
    first.remove_prefix(fromFirst);
    second.remove_prefix(written - fromFirst);
  }
  return true;
}

}  // namespace tintdock::files
