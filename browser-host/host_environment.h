// What TintDockHelper asks of the world around it, in one record: main() fills in the real
// ones once at start-up; tests replace them.
#pragma once

#include <functional>
#include <string>

#include "common/clock.h"
#include "prefs/backend.h"

namespace tintdock::browser {

struct HostEnvironment {
  // Whether the main application runs. Called on the main thread and on the timer's thread,
  // possibly at the same time.
  std::function<bool()> isMainAppRunning;
  // Stamps a setColors that brings no time of its own.
  WallClock now = currentTimeMillis;
  // Ends the process with status 0 wherever the run is over, without waiting for the timer's
  // thread (which may be inside a detection run). Empty: the run functions stop and join the
  // timer and return instead (tests).
  std::function<void()> exitProcess;
  // The home folder, read once at start-up: the preference files lie under it.
  std::string home;
  // The store of the preference domains the host reads and writes through the preferences
  // interface (prefs::backendForHome of `home`); never null.
  const prefs::PreferencesBackend* preferences = &prefs::filePreferences();
};

}  // namespace tintdock::browser
