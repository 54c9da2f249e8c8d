#include "testing/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace tintdock::testing {

namespace {

constexpr uid_t kNobody = 65534;

bool dropPrivileges() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int runGuarded(const std::function<int()>& body) {
  // An exception must not unwind into the forked copy of the test runner, which would go on
  // to run the remaining tests a second time.
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception in a child: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "exception in a child\n");
  }
  return 99;
}

UnprivilegedRun asUnprivilegedUser(const std::function<int(std::string& report)>& body) {
  UnprivilegedRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return run;
  }
  if (child == 0) {
    close(pipeFds[0]);
    if (!dropPrivileges()) _exit(90);
    std::string report;
    int status = runGuarded([&] { return body(report); });
    writeAll(pipeFds[1], report);
    _exit(status);
  }
  close(pipeFds[1]);
  run.report = readAll(pipeFds[0]);
  close(pipeFds[0]);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) return run;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace tintdock::testing
