// tintdock-setup's command line: a subcommand and its options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "setup-tool/check_host.h"
#include "setup-tool/merge_config.h"

namespace tintdock::setup {

struct Command {
  enum class Kind { Help, Version, CheckHost, MergeConfig };
  Kind kind = Kind::Help;
  CheckHostRequest checkHost;  // the options of check-host, when that is the command
  MergeRequest mergeConfig;    // those of merge-config
};

// Reads the arguments after the program's name. Options may stand before or after the
// operands and take their value as the next argument or after '='; after "--" every argument
// is an operand. Nothing for a usage error, with what is wrong
// in `error`. The parts of a request that come from the environment are left as they are.
std::optional<Command> parseCommand(const std::vector<std::string>& args, std::string* error);

// Runs the program: the exit status (0, 1, or 2 for a usage error, reported on `err`).
int runSetupTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tintdock::setup
