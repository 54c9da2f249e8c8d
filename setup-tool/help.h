// tintdock-setup's manual page, printed by --help.
#pragma once

namespace tintdock::setup {

extern const char* const kHelpText;

}  // namespace tintdock::setup
