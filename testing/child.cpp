#include "testing/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tintdock::testing {

namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

// Waits until `fd` is readable (or has ended) or `deadline` passes; false at the deadline.
bool readable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, msUntil(deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

}  // namespace

Child::Child(const std::string& path, const ChildOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  std::string error;
  std::optional<process::Child> started =
      process::spawn(path, options.args, {options.in, options.out, options.err}, &error);
  if (!started) throw std::runtime_error("cannot start " + path + ": " + error);
  process_ = std::move(*started);
}

Child::~Child() {
  if (!status_) {
    ::kill(process_.pid, SIGKILL);
    int st;
    while (waitpid(process_.pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

bool Child::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string Child::read(size_t count, std::chrono::milliseconds timeout) {
  if (out() < 0 || !readable(out(), Clock::now() + timeout)) return {};
  std::string bytes(count, '\0');
  ssize_t n;
  while ((n = ::read(out(), bytes.data(), count)) < 0 && errno == EINTR) {
  }
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

std::optional<std::string> Child::readExactly(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string bytes;
  while (bytes.size() < count) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::string part =
        read(std::min<size_t>(count - bytes.size(), 65536),
             std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (part.empty()) return std::nullopt;  // ended, or nothing by the deadline
    bytes += part;
  }
  return bytes;
}

std::string readUntilEnd(int fd, Clock::time_point deadline) {
  std::string all;
  if (fd < 0) return all;
  char buffer[65536];
  while (readable(fd, deadline)) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  return all;
}

std::string Child::readAll(std::chrono::milliseconds timeout) {
  return readUntilEnd(out(), Clock::now() + timeout);
}

std::string Child::readAllErr(std::chrono::milliseconds timeout) {
  return readUntilEnd(err(), Clock::now() + timeout);
}

Child::Status Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  Status status;
  const auto deadline = Clock::now() + timeout;
  int st = 0;
  for (;;) {
    pid_t r = waitpid(process_.pid, &st, WNOHANG);
    if (r == process_.pid) break;
    if (Clock::now() >= deadline) {
      ::kill(process_.pid, SIGKILL);
      while (waitpid(process_.pid, &st, 0) < 0 && errno == EINTR) {
      }
      status.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  status.exited = WIFEXITED(st);
  if (status.exited) status.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) status.signal = WTERMSIG(st);
  status_ = status;
  return status;
}

void Child::kill(int signal) {
  if (!status_) ::kill(process_.pid, signal);
}

std::string describe(const Child::Status& status) {
  if (status.timedOut) return "still running at the deadline (killed)";
  if (status.exited) return "exit status " + std::to_string(status.code);
  return std::string("killed by signal ") + strsignal(status.signal);
}

}  // namespace tintdock::testing
