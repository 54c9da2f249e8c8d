#include "legacy-host/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"

namespace tintdock::legacy {

namespace {

void appendToFile(const std::string& path, std::string_view line) {
  // O_NOFOLLOW: another user may have planted a link to a file of ours at this well-known path.
  // O_NONBLOCK: a FIFO planted there must not hang the host in open() waiting for a reader.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  0600);
  if (fd < 0) return;
  struct stat st;
  // Only our own regular file: a file someone else created there is theirs to read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    files::writeAll(fd, line);
  }
  ::close(fd);
}

}  // namespace

std::string formatLogLine(std::string_view message, std::time_t now) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[64];
  size_t n = std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S +0000] ", &utc);
  std::string line(stamp, n);
  // One call, one line: a line break inside the message (a request's type, say) must not
  // start a line that looks like one of ours.
  for (char c : message) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line.push_back(c);
    }
  }
  line.push_back('\n');
  return line;
}

void log(const DebugLog& target, std::string_view message) {
  int savedErrno = errno;
  std::string line = formatLogLine(message, wholeSeconds(target.now()));
  files::writeAll(target.errFd, line);
  if (!target.path.empty()) appendToFile(target.path, line);
  errno = savedErrno;
}

}  // namespace tintdock::legacy
