// Children forked from a test: a body that must not unwind into the copy of the test runner, and
// the same body run as an unprivileged user, so that permission bits bind although the tests run
// as root.
#pragma once

#include <functional>
#include <string>

namespace tintdock::testing {

// `body`'s result, or 99 (logged to stderr) when it throws: for the bodies of forked children.
int runGuarded(const std::function<int()>& body);

struct UnprivilegedRun {
  int exitStatus = -1;  // the body's result; 128 + signal when the child was killed
  std::string report;   // what the body put in its `report` argument
};

// Runs `body` in a forked child as uid/gid 65534 with no supplementary groups when the test runs
// as root, as the current (already unprivileged) user otherwise. The child's memory is its own:
// what the body writes into `report` is carried back through a pipe. Exit status 90 means the
// switch of user failed, 99 that the body threw, -1 that no child could be started.
UnprivilegedRun asUnprivilegedUser(const std::function<int(std::string& report)>& body);

}  // namespace tintdock::testing
