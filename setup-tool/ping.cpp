#include "setup-tool/ping.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/framing.h"
#include "common/paths.h"
#include "common/process.h"
#include "platform/platform.h"
#include "setup-tool/plain_json.h"
#include "setup-tool/signals.h"
#include "setup-tool/text.h"

namespace tintdock::setup {

namespace {

using Clock = std::chrono::steady_clock;

// After its reply (or the end of its output) a host gets this long to end by itself.
constexpr std::chrono::seconds kEndGrace{2};

enum class ReadEnd { Whole, TooLarge, TimedOut, Closed };

struct Reading {
  ReadEnd end = ReadEnd::Closed;
  std::string data;
  uint32_t length = 0;  // the announced length, once 4 bytes are in
  Clock::time_point at;
};

int millisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads from `fd` until a whole frame is in, its length is too large, `deadline` passes or
// the output ends.
Reading readReply(int fd, Clock::time_point deadline) {
  Reading reading;
  for (;;) {
    if (reading.data.size() >= 4) {
      std::memcpy(&reading.length, reading.data.data(), 4);
      if (reading.length > kMaxReply) {
        reading.end = ReadEnd::TooLarge;
        return reading;
      }
      if (reading.data.size() >= 4 + static_cast<size_t>(reading.length)) {
        reading.end = ReadEnd::Whole;
        reading.at = Clock::now();
        return reading;
      }
    }
    pollfd in{fd, POLLIN, 0};
    const int ready = poll(&in, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      reading.end = ReadEnd::TimedOut;
      return reading;
    }
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reading.end = ReadEnd::Closed;
      return reading;
    }
    reading.data.append(chunk, static_cast<size_t>(n));
  }
}

// Reaps `pid` once it has ended, waiting until `until` at most. Its wait status, or nothing
// when it still runs.
std::optional<int> waitForEnd(pid_t pid, Clock::time_point until) {
  platform::ChildWatch watch(pid);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;  // not ours to wait for
    if (Clock::now() >= until) return std::nullopt;
    watch.wait(nullptr, 0, millisecondsUntil(until));
  }
}

// Ends the program and whatever it started, and reaps it.
void killGroup(pid_t pid) {
  killpg(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string timeoutText(std::chrono::duration<double> timeout) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", timeout.count());
  return text;
}

// The problem of a program whose output ended before a whole reply, with how it ended.
void explainEnd(PingResult& result, std::optional<int> status, size_t bytes, Layout layout) {
  const std::string after = bytes > 0 ? " after " + std::to_string(bytes) + " bytes" : "";
  if (status && WIFEXITED(*status)) {
    result.exitStatus = WEXITSTATUS(*status);
    result.problem = "it ended (exit status " + std::to_string(*result.exitStatus) +
                     ") without a whole reply" + after;
  } else if (status && WIFSIGNALED(*status)) {
    result.signal = WTERMSIG(*status);
    result.problem = "it was " + killedBy(result.signal) + " without a whole reply" + after;
    const std::string cause = likelyCause(result.signal, layout);
    if (!cause.empty()) result.problem += ": " + cause;
  } else {
    result.problem = "it closed its output without a whole reply" + after + " and went on running";
  }
}

// The reply frame's body read as the browser reads it.
void takeReply(PingResult& result, std::string_view body) {
  PlainJson reply;
  std::string error;
  if (reply.parse(body, &error) != PlainJson::Status::Ok) {
    result.problem = "its reply is not JSON: " + quotedBytes(body.substr(0, 80));
    return;
  }
  if (!reply.root().isObject()) {
    result.problem = "its reply is not a JSON object: " + std::string(body.substr(0, 80));
    return;
  }
  json::Writer writer(result.reply);
  reply.copy(writer, reply.root());
  result.replyType = json::stringMember(*reply.root().asObject(), "type").value_or("");
  result.answered = true;
}

}  // namespace

PingResult pingHost(const std::string& program, const std::string& origin,
                    std::chrono::duration<double> timeout, Layout layout) {
  PingResult result;
  std::string error;
  const process::Streams streams{process::Stream::Pipe, process::Stream::Pipe,
                                 process::Stream::Null};
  std::optional<process::Child> child =
      process::spawn(program, {origin}, streams, &error, {files::folderOf(program), true});
  if (!child) {
    result.problem = "cannot start it: " + error;
    return result;
  }
  const Clock::time_point started = Clock::now();
  const auto deadline = started + std::chrono::duration_cast<Clock::duration>(timeout);
  framing::sendFrame(child->in.get(), kPingRequest);  // one that has gone shows below
  Reading reading = readReply(child->out.get(), deadline);
  // The browser closes the pipe once it has the reply; the host then ends by itself.
  child->in.reset();
  std::optional<int> status;
  if (reading.end == ReadEnd::Whole || reading.end == ReadEnd::Closed) {
    status = waitForEnd(child->pid, Clock::now() + kEndGrace);
  }
  if (!status) killGroup(child->pid);

  switch (reading.end) {
    case ReadEnd::Whole:
      result.milliseconds =
          std::lround(std::chrono::duration<double, std::milli>(reading.at - started).count());
      takeReply(result, std::string_view(reading.data).substr(4, reading.length));
      break;
    case ReadEnd::TooLarge:
      result.problem = "its reply starts with a length of " + std::to_string(reading.length) +
                       " bytes, more than the browser takes: it writes something other than "
                       "frames (" +
                       quotedBytes(std::string_view(reading.data).substr(0, 40)) + ")";
      break;
    case ReadEnd::TimedOut:
      result.problem = "no reply within " + timeoutText(timeout) + " s";
      break;
    case ReadEnd::Closed:
      explainEnd(result, status, reading.data.size(), layout);
      break;
  }
  return result;
}

}  // namespace tintdock::setup
