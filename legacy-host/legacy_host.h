// TintdockHost: the earlier native-messaging host. One thread reads a framed request from the
// browser, answers it with one framed reply and reads the next, until its input ends.
#pragma once

#include <string>

#include "legacy-host/debug_log.h"
#include "prefs/backend.h"

namespace tintdock::legacy {

inline constexpr const char* kStartBanner = "Starting Standalone Native Host [VERSION 5]";
inline constexpr const char* kPingMessage = "Hello from Standalone Host!";
inline constexpr const char* kUnknownCommand = "Unknown command";
inline constexpr const char* kInvalidFormat = "Invalid message format";

// What the host works with, its seams included (the clock in debugLog, the main-application
// check, the home folder and the preferences store); main() fills it once with the fixed values
// and the real ones, tests with their own.
struct HostOptions {
  int inputFd = 0;   // frames from the browser
  int outputFd = 1;  // frames to the browser; nothing else is written here
  DebugLog debugLog;
  std::string pgrepPath;           // the process-lookup tool
  std::string mainAppProcessName;  // matched exactly (pgrep -x)
  std::string appDomain;           // the main application's preference domain
  std::string home;                // the home folder, read once at start-up
  // The store of the app domain's values (prefs::backendForHome of `home`); never null.
  const prefs::PreferencesBackend* preferences = &prefs::filePreferences();
};

// Whether a process of the main application runs: pgrep -x <name> wrote anything. pgrep's
// exit status is not consulted; its stderr is the host's. Blocks until pgrep has ended, at most
// about 5 seconds: a tool still running then is terminated.
bool getStatus(const HostOptions& options);

// Logs the banner and serves requests until the input ends, a frame is bad, or a reply cannot
// be written (the browser has gone). The app domain is opened once, at the start, for the whole
// run, under the options' home and through their store. Returns the exit status, always 0.
int runHost(const HostOptions& options);

}  // namespace tintdock::legacy
