#include "browser-host/host_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "browser-host/commands.h"
#include "browser-host/migration.h"
#include "common/framing.h"
#include "common/temporary_files.h"
#include "platform/platform.h"

namespace tintdock::browser {

namespace {

using Clock = TimerClock;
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

// A reply too long for a frame ends the run as a browser that has gone does: the handler only
// learns that its reply was not written. That cannot happen with the replies built here (none
// comes near 4 GiB).
SendFn frameWriter(const HostOptions& options, std::mutex& lock) {
  return [&options, &lock](std::string_view body) {
    return framing::sendFrame(options.outFd, body, &lock, options.log) == framing::SendStatus::Sent;
  };
}

HostEnd finish(const HostOptions& options, HostEnd end) {
  if (options.env.exitProcess) options.env.exitProcess();
  return end;
}

// What the read loop and the check timer of one loop run share.
struct LoopRun {
  LoopRun(const PreferenceFiles& store, const HostOptions& options)
      : store(store), options(options), interval(toClock(options.checkInterval)) {}

  // Called by the timer: the read loop stops before its next request, or at once when it is
  // waiting for one.
  void stopReadLoop() {
    shouldExit = true;
    wakeUp.signal();
  }

  const PreferenceFiles& store;
  const HostOptions& options;
  const Clock::duration interval;
  std::mutex writeLock;  // one frame at a time from the main thread and the timer
  std::atomic<bool> shouldExit{false};
  // The read loop blocks in poll() on stdin and on this descriptor. Closing descriptor 0 from
  // the timer's thread would not end a read() already blocked on it (and the number could be
  // reused at once), so the timer signals here instead.
  platform::WakeUp wakeUp;
  TimerControl timerControl;
};

// The check timer's thread: ticks at start + k * interval, one handler run at a time, each
// doing what decideTick says.
void runTimer(LoopRun& run, Clock::time_point start) {
  const HostOptions& options = run.options;
  TickInput tick{0, options.maxRuntime, std::nullopt, start + run.interval, {}, run.interval};
  while (run.timerControl.sleepUntil(tick.due)) {
    ++tick.tick;
    tick.mainAppRunning.reset();
    TickDecision decision = decideTick(tick);
    if (decision.action == TickAction::Detect) {
      tick.mainAppRunning = options.env.isMainAppRunning();
      tick.now = Clock::now();
      decision = decideTick(tick);
    }
    switch (decision.action) {
      case TickAction::StopAtLimit:
        emit(options.log,
             "Max runtime reached (" + std::to_string(options.maxRuntime) + "s), forcing exit");
        run.stopReadLoop();
        return;
      case TickAction::SendColorsAndStop: {
        // The main application has quit while the host waits: hand the extension the
        // templates as they are now, then stop.
        size_t count = 0;
        framing::sendFrame(options.outFd, colorsMessageText(run.store, &count), &run.writeLock,
                           options.log);
        emit(options.log, "Sent " + std::to_string(count) + " templates to Chrome");
        run.timerControl.sleepUntil(Clock::now() + toClock(options.exitPause));
        run.stopReadLoop();
        return;
      }
      case TickAction::Wait:
        tick.due = decision.nextDue;
        break;
      case TickAction::Detect:
        break;  // not after a detection
    }
  }
}

// The read loop of a loop run: requests until the input ends, a reply cannot be written, the
// main application is found closed or the timer stops the run.
HostEnd serveRequests(LoopRun& run, const CommandContext& context) {
  const HostOptions& options = run.options;
  const framing::ReaderOptions reader{maxMessageSize, options.log};
  while (!run.shouldExit) {
    framing::ReadResult read = framing::readFrame(options.inFd, reader, run.wakeUp.fd());
    if (read.status == framing::ReadStatus::Woken) return HostEnd::Stopped;
    if (read.status != framing::ReadStatus::Frame) return HostEnd::EndOfInput;
    bool running = options.env.isMainAppRunning();
    if (!handleMessage(read.document.root(), running, context)) {
      return HostEnd::BrowserGone;
    }
    if (!running) {
      // The request during which the main application was found closed is the last one.
      std::this_thread::sleep_for(options.exitPause);
      return HostEnd::AppClosed;
    }
  }
  return HostEnd::Stopped;
}

// Stops the timer and ends the run: the process when the options say so, else the function.
HostEnd endLoop(LoopRun& run, std::thread& timer, HostEnd how) {
  run.timerControl.stop();
  if (run.options.env.exitProcess) {
    if (run.timerControl.waitFinished(200ms)) {
      timer.join();
    } else {
      // A tick is still busy: a detection run (up to its watchdog) or a frame to a browser
      // that no longer reads. Do not wait for it, but do not cut its frame in half either
      // unless the write stays blocked.
      std::unique_lock frame(run.writeLock, std::defer_lock);
      for (int i = 0; i < 100 && !frame.try_lock(); ++i) std::this_thread::sleep_for(2ms);
    }
    run.options.env.exitProcess();
  }
  if (timer.joinable()) timer.join();
  return how;
}

}  // namespace

TickDecision decideTick(const TickInput& input) {
  if (input.tick >= input.maxRuntime) return {TickAction::StopAtLimit};
  if (!input.mainAppRunning) return {TickAction::Detect};
  if (!*input.mainAppRunning) return {TickAction::SendColorsAndStop};
  // Ticks that fell due while this run was busy (a slow detection) merge into one run, due at
  // once, instead of being replayed back to back.
  const TimerClock::duration interval = std::max(input.interval, TimerClock::duration(1));
  TimerClock::time_point next = input.due + interval;
  if (next < input.now) next += ((input.now - next) / interval) * interval;
  return {TickAction::Wait, next};
}

HostEnd runOneShot(const PreferenceFiles& store, const HostOptions& options) {
  std::mutex writeLock;
  CommandContext context{.store = &store,
                         .send = frameWriter(options, writeLock),
                         .setColors = {},
                         .log = options.log,
                         .env = options.env};
  framing::ReaderOptions reader{maxMessageSize, options.log};
  // Whatever follows the first request is never read.
  framing::ReadResult read = framing::readFrame(options.inFd, reader);
  if (read.status == framing::ReadStatus::Frame &&
      !handleMessage(read.document.root(), false, context)) {
    return finish(options, HostEnd::BrowserGone);
  }
  std::this_thread::sleep_for(options.exitPause);
  return finish(options, HostEnd::OneShotDone);
}

HostEnd runLoop(const PreferenceFiles& store, const HostOptions& options) {
  LoopRun run(store, options);
  std::thread timer([&run, start = Clock::now()] {
    // The timer never writes files: a termination signal goes to the main thread, which
    // holds it back while its temporary file's record is being made or ended.
    files::blockTerminationSignalsInThisThread();
    runTimer(run, start);
    run.timerControl.markFinished();
  });
  CommandContext context{.store = &store,
                         .send = frameWriter(options, run.writeLock),
                         .setColors = {},
                         .log = options.log,
                         .env = options.env};
  return endLoop(run, timer, serveRequests(run, context));
}

HostEnd runHost(std::string_view appDomain, const HostOptions& options) {
  // Key names, paths and the container test; the setColors limits and the colour-value check
  // are fixed at build time.
  const PreferenceFiles store =
      makePreferenceFiles(appDomain, options.env.home, *options.env.preferences, options.log);
  migratePreferences(store);
  const bool mainAppRunning = options.env.isMainAppRunning();
  emit(options.log, std::string("Main app running: ") + (mainAppRunning ? "true" : "false"));
  return mainAppRunning ? runLoop(store, options) : runOneShot(store, options);
}

}  // namespace tintdock::browser
