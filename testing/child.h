// The one way the tests start a program: a child process with the current environment (so the
// temporary HOME) and its standard streams connected as the test asks, every signal at its
// default as a browser or an AI tool would start it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.h"

namespace tintdock::testing {

using process::Stream;

struct ChildOptions {
  std::vector<std::string> args;  // after argv[0], which is the path
  Stream in = Stream::Pipe;
  Stream out = Stream::Pipe;
  // Null unless the test reads it: an unread pipe would stall a child that logs much.
  Stream err = Stream::Null;
};

// A running program and this process's ends of its piped streams. Throws when it cannot be
// started. A child still running when the object goes is killed (SIGKILL) and reaped; the
// test process ignores SIGPIPE from then on, so that writing to a child that has gone fails
// instead of ending the test.
class Child {
 public:
  explicit Child(const std::string& path, const ChildOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return process_.pid; }
  int in() const { return process_.in.get(); }    // write end of stdin, -1 once closed
  int out() const { return process_.out.get(); }  // read end of stdout, -1 once closed
  int err() const { return process_.err.get(); }  // read end of stderr, -1 once closed

  // Writes everything; false when the child no longer reads (EPIPE).
  bool write(std::string_view bytes);
  void closeIn() { process_.in.reset(); }
  void closeOut() { process_.out.reset(); }

  // Up to `count` bytes of stdout (at least one unless the output has ended) within `timeout`.
  std::string read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Exactly `count` bytes of stdout within `timeout`; nothing when they do not come.
  std::optional<std::string> readExactly(size_t count, std::chrono::milliseconds timeout);
  // Everything until the end of stdout (or of stderr), or until `timeout`.
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string readAllErr(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  struct Status {
    bool exited = false;  // by exit(); otherwise killed by a signal (or still running)
    int code = -1;
    int signal = 0;
    bool timedOut = false;  // still running at the deadline, then killed
  };
  // Waits for the child to end; kills it (and reports timedOut) after `timeout`. Once ended,
  // every call returns the same status.
  Status wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void kill(int signal);

 private:
  process::Child process_;
  std::optional<Status> status_;
};

// "exit status 0", "killed by signal ...", "still running at the deadline (killed)".
std::string describe(const Child::Status& status);

// Reads from `fd` until its end or until `deadline`.
std::string readUntilEnd(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace tintdock::testing
