// Plain POSIX pieces that the platform files share (Linux has better calls for most of them).
// Included only by platform_*.cpp.
#pragma once

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tintdock::platform::unix_parts {

inline bool setCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// pipe() and then the flags: a child started by another thread in between could inherit the
// ends, which is harmless here (every child this system starts is waited for, and its pipes
// are its own).
inline bool pipeWithFlags(int fds[2], bool nonBlocking) {
  if (pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    bool ok = setCloseOnExec(fds[i]);
    if (ok && nonBlocking) ok = fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK) == 0;
    if (!ok) {
      int error = errno;
      close(fds[0]);
      close(fds[1]);
      errno = error;
      return false;
    }
  }
  return true;
}

// The wake-up of platform.h as a non-blocking pipe.
inline void openWakePipe(int& readFd, int& writeFd) {
  int fds[2];
  if (pipeWithFlags(fds, /*nonBlocking=*/true)) {
    readFd = fds[0];
    writeFd = fds[1];
  }
}

inline void signalWakePipe(int writeFd) {
  if (writeFd < 0) return;
  char byte = 1;
  // A full pipe is already readable, which is all a signal needs to achieve.
  [[maybe_unused]] ssize_t n = write(writeFd, &byte, 1);
}

// Closes both ends; one descriptor may serve as both.
inline void closeWakeDescriptors(int readFd, int writeFd) {
  if (readFd >= 0) close(readFd);
  if (writeFd >= 0 && writeFd != readFd) close(writeFd);
}

inline void defaultSignalsInChild(posix_spawnattr_t* attributes) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attributes, &all);
  posix_spawnattr_setsigmask(attributes, &none);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool startsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// True when the whole of `text` is a number in the grammar of std::from_chars for doubles
// (general format): what strtod would also take, minus its white space, "+", hexadecimal
// forms and partial reads.
inline bool isDecimalReal(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (startsWithNoCase(text, "infinity")) return text.size() == 8;
  if (startsWithNoCase(text, "inf")) return text.size() == 3;
  if (startsWithNoCase(text, "nan")) {
    text.remove_prefix(3);
    if (text.empty()) return true;
    if (text.front() != '(' || text.back() != ')') return false;
    for (char c : text.substr(1, text.size() - 2)) {
      if (!isDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '_') {
        return false;
      }
    }
    return true;
  }
  size_t i = 0, digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == start) return false;
  }
  return i == text.size();
}

// The C locale, made once; strtod under it reads "." as the decimal point whatever
// setlocale has chosen for the process.
inline locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// `read` is strtod or strtod_l bound to the C locale.
template <typename ReadNumber>
std::optional<double> parseDecimalReal(std::string_view text, ReadNumber read) {
  if (!isDecimalReal(text)) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  // Out of range is not an error here: strtod's infinity or subnormal is the answer.
  double value = read(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace tintdock::platform::unix_parts
