// TintDockHelper's process: start-up, the one-shot run (main application closed at start-up)
// and the loop run with its once-a-second check timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "browser-host/host_environment.h"
#include "browser-host/preference_files.h"

namespace tintdock::browser {

inline constexpr uint32_t maxMessageSize = 1'048'576;

// The loop's constants and seams. main() passes the fixed values, the real environment and
// descriptors; tests pass short intervals, a detection they control and pipes.
struct HostOptions {
  std::chrono::duration<double> checkInterval{1.0};  // first tick one interval after start
  int64_t maxRuntime = 300;                          // ticks before the host stops itself
  std::chrono::duration<double> exitPause{0.5};      // after the last reply or unprompted message
  HostEnvironment env;
  int inFd = 0;
  int outFd = 1;
  // Diagnostics. The program discards them; tests may collect them (called from both threads).
  Log log;
};

enum class HostEnd {
  OneShotDone,  // one-shot run over: at most one request answered
  EndOfInput,   // loop run: end of input or a bad frame
  AppClosed,    // loop run: detection before a request found the main application closed
  Stopped,      // loop run: the timer stopped the host (maximum run time or app quit)
  BrowserGone,  // a reply could not be written
};

// The check timer's rules, apart from its thread and the clock. The timer asks once when a tick
// falls due and, when told to detect, again with the detection's result.
using TimerClock = std::chrono::steady_clock;

struct TickInput {
  int64_t tick = 0;        // runs of the tick handler so far, this one included (1 on the first)
  int64_t maxRuntime = 0;  // HostOptions::maxRuntime
  // This tick's detection; nothing before it has been made.
  std::optional<bool> mainAppRunning;
  TimerClock::time_point due;  // when this tick fell due
  TimerClock::time_point now;  // when the detection had ended
  TimerClock::duration interval{1};
};

enum class TickAction {
  Detect,             // ask whether the main application runs, then decide again
  StopAtLimit,        // the limit of runs is reached: stop the host without detecting
  SendColorsAndStop,  // the main application has quit: send the templates unprompted, stop
  Wait,               // nothing to do until `nextDue`
};

struct TickDecision {
  TickAction action = TickAction::Detect;
  TimerClock::time_point nextDue{};  // for Wait only
};

TickDecision decideTick(const TickInput& input);

// One request at most, answered with isRunning false, then the exit pause.
HostEnd runOneShot(const PreferenceFiles& store, const HostOptions& options);

// Reads and answers requests until the input ends, the main application is found closed or
// the timer stops the host.
HostEnd runLoop(const PreferenceFiles& store, const HostOptions& options);

// Start-up in order (store values, migration, detection with "Main app running: ...", mode),
// then the chosen run.
HostEnd runHost(std::string_view appDomain, const HostOptions& options);

}  // namespace tintdock::browser
