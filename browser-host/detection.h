// Whether the main application runs: the system's process-lookup tool asked for a process
// with the main application's exact name.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "browser-host/preference_files.h"
#include "build_config.h"

namespace tintdock::browser {

inline constexpr const char* kPgrepFailedPrefix = "pgrep failed: ";
inline constexpr const char* kPgrepFalsePrefix = "pgrep returned false, output: '";

// Runs `toolPath -x processName` (no shell; stdout and stderr on pipes, stdin inherited) and
// answers true exactly when it exits with status 0. A tool that cannot be started, ends by a
// signal, exits non-zero or runs past `watchdog` (it is then terminated) gives false. Blocks
// the caller until the tool has ended and been reaped. Safe on any thread; two runs may
// overlap. The host passes tintdock::build::kPgrepPath and kMainAppProcessName.
bool isMainAppRunning(const std::string& toolPath, const std::string& processName,
                      const Log& log = {},
                      std::chrono::milliseconds watchdog = build::kLookupTimeout);

}  // namespace tintdock::browser
