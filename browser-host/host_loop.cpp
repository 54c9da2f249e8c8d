#include "host_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands.h"
#include "framing.h"
#include "migration.h"
#include "platform.h"

namespace tintdock::browser {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The timer thread's sleeps, which end early once the run is over, and its end.
class TimerControl {
 public:
  // False when stopped before `deadline`.
  bool sleepUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_until(lock, deadline, [this] { return stopped_; });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  // Called by the timer thread as its last step.
  void markFinished() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    cv_.notify_all();
  }
  bool waitFinished(Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool finished_ = false;
};

Clock::duration toClock(std::chrono::duration<double> d) {
  auto c = std::chrono::duration_cast<Clock::duration>(d);
  return c.count() > 0 ? c : Clock::duration(1);
}

SendFn frameWriter(const HostOptions& options, std::mutex& lock) {
  return [&options, &lock](const json::Json& message) {
    return framing::sendMessage(options.outFd, message, &lock, options.log);
  };
}

SendTextFn frameTextWriter(const HostOptions& options, std::mutex& lock) {
  return [&options, &lock](std::string_view body) {
    return framing::sendFrame(options.outFd, body, &lock, options.log);
  };
}

HostEnd finish(const HostOptions& options, HostEnd end) {
  if (options.exitProcess) options.exitProcess();
  return end;
}

}  // namespace

const char* toString(HostEnd end) {
  switch (end) {
    case HostEnd::OneShotDone:
      return "OneShotDone";
    case HostEnd::EndOfInput:
      return "EndOfInput";
    case HostEnd::AppClosed:
      return "AppClosed";
    case HostEnd::Stopped:
      return "Stopped";
    case HostEnd::BrowserGone:
      return "BrowserGone";
  }
  return "?";
}

HostEnd runOneShot(const PreferencesStore& store, const HostOptions& options) {
  std::mutex writeLock;
  CommandContext context{&store, frameWriter(options, writeLock), {}, options.log,
                         frameTextWriter(options, writeLock)};
  framing::ReaderOptions reader{maxMessageSize, options.log};
  // Whatever follows the first request is never read.
  if (auto request = framing::readMessage(options.inFd, reader)) {
    if (!handleMessage(*request, false, context)) return finish(options, HostEnd::BrowserGone);
  }
  std::this_thread::sleep_for(options.exitPause);
  return finish(options, HostEnd::OneShotDone);
}

HostEnd runLoop(const PreferencesStore& store, const HostOptions& options) {
  std::mutex writeLock;  // one frame at a time from the main thread and the timer
  const SendFn send = frameWriter(options, writeLock);
  const SendTextFn sendText = frameTextWriter(options, writeLock);
  std::atomic<bool> shouldExit{false};
  // The read loop blocks in poll() on stdin and on this descriptor. Closing descriptor 0 from
  // the timer's thread would not end a read() already blocked on it (and the number could be
  // reused at once), so the timer signals here instead.
  platform::WakeUp wakeUp;
  TimerControl timerControl;
  const Clock::duration interval = toClock(options.checkInterval);

  // The check timer: ticks at start + k * interval, one handler run at a time; ticks that
  // fall due while a run is busy (a slow detection, the exit pause) merge into one later run.
  auto ticks = [&](Clock::time_point start) {
    int64_t checkCount = 0;
    Clock::time_point next = start + interval;
    while (timerControl.sleepUntil(next)) {
      ++checkCount;
      if (checkCount >= options.maxRuntime) {
        emit(options.log,
             "Max runtime reached (" + std::to_string(options.maxRuntime) + "s), forcing exit");
        shouldExit = true;
        wakeUp.signal();
        return;
      }
      if (!options.isMainAppRunning()) {
        // The main application has quit while the host waits: hand the extension the
        // templates as they are now, then stop.
        size_t count = 0;
        sendText(colorsMessageText(store, &count));
        emit(options.log, "Sent " + std::to_string(count) + " templates to Chrome");
        timerControl.sleepUntil(Clock::now() + toClock(options.exitPause));
        shouldExit = true;
        wakeUp.signal();
        return;
      }
      next += interval;
      Clock::time_point now = Clock::now();
      if (next < now) next += ((now - next) / interval) * interval;
    }
  };
  std::thread timer([&, start = Clock::now()] {
    ticks(start);
    timerControl.markFinished();
  });

  auto end = [&](HostEnd how) {
    timerControl.stop();
    if (options.exitProcess) {
      if (timerControl.waitFinished(200ms)) {
        timer.join();
        options.exitProcess();
      } else {
        // A tick is still busy: a detection run (up to its watchdog) or a frame to a browser
        // that no longer reads. Do not wait for it, but do not cut its frame in half either
        // unless the write stays blocked.
        std::unique_lock frame(writeLock, std::defer_lock);
        for (int i = 0; i < 100 && !frame.try_lock(); ++i) std::this_thread::sleep_for(2ms);
        options.exitProcess();
      }
    }
    if (timer.joinable()) timer.join();
    return how;
  };

  CommandContext context{&store, send, {}, options.log, sendText};
  framing::ReaderOptions reader{maxMessageSize, options.log};
  while (true) {
    if (shouldExit) return end(HostEnd::Stopped);
    auto request = framing::readMessage(options.inFd, reader, wakeUp.fd());
    if (!request) return end(shouldExit ? HostEnd::Stopped : HostEnd::EndOfInput);
    bool running = options.isMainAppRunning();
    if (!handleMessage(*request, running, context)) return end(HostEnd::BrowserGone);
    if (!running) {
      // The request during which the main application was found closed is the last one.
      std::this_thread::sleep_for(options.exitPause);
      return end(HostEnd::AppClosed);
    }
  }
}

HostEnd runHost(std::string_view appDomain, const HostOptions& options) {
  // Key names, paths and the container test; the setColors limits and the colour-value check
  // are fixed at build time.
  const PreferencesStore store = makePreferencesStore(appDomain, options.log);
  migratePreferences(store);
  const bool mainAppRunning = options.isMainAppRunning();
  emit(options.log, std::string("Main app running: ") + (mainAppRunning ? "true" : "false"));
  return mainAppRunning ? runLoop(store, options) : runOneShot(store, options);
}

}  // namespace tintdock::browser
