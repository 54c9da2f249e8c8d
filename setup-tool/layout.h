// Which system's conventions the set-up tool follows: macOS adds the checks that only it needs
// (the quarantine flag, the code signature) and its own reading of a program's end.
#pragma once

#include <optional>
#include <string>

namespace tintdock::setup {

enum class Layout { Linux, MacOS };

// The environment variable that overrides the system's layout ("macos" or "linux"), for tests.
inline constexpr const char* kLayoutVariable = "TINTDOCK_SETUP_PLATFORM";

// The layout `override` names when it is given and not empty, else the system this runs on.
// Nothing when `override` names no layout.
std::optional<Layout> chooseLayout(const char* override);

// "macos" or "linux", as the override and the JSON output write it.
const char* layoutName(Layout layout);

}  // namespace tintdock::setup
