// How a program that a signal ended is named to a person, and what most likely sent it.
#pragma once

#include <string>

#include "setup-tool/layout.h"

namespace tintdock::setup {

// The signal's name as <signal.h> spells it ("SIGKILL"); "signal N" for one without a name
// here (a real-time signal).
std::string signalName(int signal);

// "killed by SIGKILL (signal 9)": the end of a program, with the number, which differs
// between systems for some signals.
std::string killedBy(int signal);

// What most likely sent `signal` to a program that the browser (or the check) started and
// that had not yet answered, on a system of `layout`; empty when nothing useful can be said.
std::string likelyCause(int signal, Layout layout);

}  // namespace tintdock::setup
