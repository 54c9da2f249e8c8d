// The two reasons macOS refuses to start a program the browser asks for, checked with the
// system's own tools found on the PATH (xattr, codesign), each with the command that fixes it.
#pragma once

#include <string>
#include <string_view>

#include "setup-tool/check_report.h"

namespace tintdock::setup {

// Where a shell would find the command `name` through `searchPath` (a PATH value): the first
// regular file of that name that may be executed, an empty entry meaning the current folder.
// Empty when there is none.
std::string findOnPath(std::string_view name, std::string_view searchPath);

// The quarantine flag (com.apple.quarantine) on `program`: a program downloaded by a browser
// carries it, and the browser cannot start it until the user has allowed it (which the system
// notes in the flag's value). Asks `xattr -p com.apple.quarantine PROGRAM`.
Finding checkQuarantine(const std::string& program, std::string_view searchPath);

// The code signature of `program` for the processor `machine` runs on ("arm64", "x86_64", as
// uname reports it; empty: every slice): Apple silicon kills a program whose signature is
// missing or invalid; an Intel Mac runs one without a signature, but not one whose signature
// is broken. Asks `codesign --verify --strict [--architecture ARCH] PROGRAM`.
Finding checkSignature(const std::string& program, std::string_view searchPath,
                       std::string_view machine);

}  // namespace tintdock::setup
