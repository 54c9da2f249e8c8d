#include "setup-tool/cli.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <ostream>
#include <utility>

#include "build_config.h"
#include "platform/platform.h"
#include "setup-tool/help.h"
#include "setup-tool/manifest_check.h"

namespace tintdock::setup {

namespace {

constexpr double kMostSeconds = 3600;

// Walks the arguments of one subcommand: its options, with their values, wherever they stand,
// and its operands.
class Arguments {
 public:
  Arguments(const std::vector<std::string>& args, size_t first) : args_(args), at_(first) {}

  // The next option (an argument that starts with '-' and is not "-"), its name in `name`;
  // the operands on the way are kept. False when none is left: after "--" every argument is
  // an operand.
  bool nextOption(std::string& name) {
    while (at_ < args_.size()) {
      const std::string& arg = args_[at_++];
      if (optionsOver_ || arg.size() < 2 || arg[0] != '-') {
        operands_.push_back(arg);
      } else if (arg == "--") {
        optionsOver_ = true;
      } else {
        const size_t equals = arg.find('=');
        name = arg.substr(0, equals);
        inlineValue_ =
            equals == std::string::npos ? std::nullopt : std::optional(arg.substr(equals + 1));
        return true;
      }
    }
    return false;
  }
  // The value of the option just read: after '=', or the next argument.
  std::optional<std::string> value() {
    if (inlineValue_) return std::exchange(inlineValue_, std::nullopt);
    if (at_ >= args_.size()) return std::nullopt;
    return args_[at_++];
  }
  bool hadInlineValue() const { return inlineValue_.has_value(); }
  const std::vector<std::string>& operands() const { return operands_; }

 private:
  const std::vector<std::string>& args_;
  size_t at_;
  bool optionsOver_ = false;
  std::optional<std::string> inlineValue_;
  std::vector<std::string> operands_;
};

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

bool readTimeout(const std::string& text, CheckHostRequest& request, std::string* error) {
  std::optional<double> seconds = platform::parseDouble(text);
  if (!seconds || !(*seconds >= 0 && *seconds <= kMostSeconds)) {
    return fail(error, "--timeout takes a number of seconds from 0 to 3600, not '" + text + "'");
  }
  request.timeout = std::chrono::duration<double>(*seconds);
  return true;
}

bool readCheckOption(const std::string& name, Arguments& arguments, CheckHostRequest& request,
                     std::string* error) {
  if (name == "--json") {
    if (arguments.hadInlineValue()) return fail(error, "--json takes no value");
    request.json = true;
    return true;
  }
  if (name != "--timeout" && name != "--name" && name != "--extension-id") {
    return fail(error, "check-host: unknown option '" + name + "'");
  }
  std::optional<std::string> value = arguments.value();
  if (!value) return fail(error, "option '" + name + "' needs a value");
  if (name == "--timeout") return readTimeout(*value, request, error);
  if (name == "--name") {
    if (value->empty() || value->find('/') != std::string::npos) {
      return fail(error, "--name takes a host name, not '" + *value + "'");
    }
    request.name = *value;
    return true;
  }
  std::optional<std::string> origin = extensionOrigin(*value);
  if (!origin) {
    return fail(error, "invalid extension id '" + *value +
                           "': 32 letters a to p, or chrome-extension://ID/");
  }
  request.wantedOrigins.push_back(*origin);
  return true;
}

bool parseCheckHost(Arguments arguments, CheckHostRequest& request, std::string* error) {
  std::string name;
  while (arguments.nextOption(name)) {
    if (!readCheckOption(name, arguments, request, error)) return false;
  }
  request.manifests = arguments.operands();
  if (request.manifests.empty()) return fail(error, "check-host: name the MANIFEST to check");
  return true;
}

bool readMergeOption(const std::string& name, Arguments& arguments, MergeRequest& request,
                     std::string* error) {
  if (name != "--format" && name != "--name" && name != "--entry") {
    return fail(error, "merge-config: unknown option '" + name + "'");
  }
  std::optional<std::string> value = arguments.value();
  if (!value) return fail(error, "option '" + name + "' needs a value");
  if (name == "--format") {
    if (*value != "mcpServers" && *value != "servers") {
      return fail(error, "--format takes mcpServers or servers, not '" + *value + "'");
    }
    request.section = *value;
  } else if (name == "--name") {
    request.key = *value;
  } else {
    request.entryJson = *value;
  }
  return true;
}

bool parseMergeConfig(Arguments arguments, MergeRequest& request, std::string* error) {
  request.section = "mcpServers";
  std::string name;
  bool haveName = false, haveEntry = false;
  while (arguments.nextOption(name)) {
    if (!readMergeOption(name, arguments, request, error)) return false;
    haveName = haveName || name == "--name";
    haveEntry = haveEntry || name == "--entry";
  }
  if (!haveName || request.key.empty())
    return fail(error, "merge-config: give the key with --name KEY");
  if (!haveEntry) return fail(error, "merge-config: give the entry with --entry JSON");
  const std::vector<std::string>& operands = arguments.operands();
  if (operands.size() != 1 || operands[0].empty()) {
    return fail(error, "merge-config: name one settings FILE");
  }
  request.file = operands[0];
  return true;
}

}  // namespace

std::optional<Command> parseCommand(const std::vector<std::string>& args, std::string* error) {
  Command command;
  if (args.empty()) {
    fail(error, "name a command: check-host or merge-config");
    return std::nullopt;
  }
  const std::string& first = args[0];
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") return command;  // Kind::Help
  }
  if (first == "help") return command;
  if (first == "--version") {
    command.kind = Command::Kind::Version;
    return command;
  }
  bool ok = false;
  if (first == "check-host") {
    command.kind = Command::Kind::CheckHost;
    ok = parseCheckHost(Arguments(args, 1), command.checkHost, error);
  } else if (first == "merge-config") {
    command.kind = Command::Kind::MergeConfig;
    ok = parseMergeConfig(Arguments(args, 1), command.mergeConfig, error);
  } else {
    fail(error, "unknown command '" + first + "' (check-host or merge-config)");
  }
  if (!ok) return std::nullopt;
  return command;
}

int runSetupTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  std::optional<Command> command = parseCommand(args, &error);
  if (!command) {
    err << "tintdock-setup: " << error << "\n"
        << "tintdock-setup: see tintdock-setup --help\n";
    return 2;
  }
  switch (command->kind) {
    case Command::Kind::Help:
      out << kHelpText;
      return 0;
    case Command::Kind::Version:
      out << "tintdock-setup " << build::kVersion << "\n";
      return 0;
    case Command::Kind::MergeConfig:
      return runMergeConfig(command->mergeConfig, out, err);
    case Command::Kind::CheckHost:
      break;
  }
  CheckHostRequest& request = command->checkHost;
  const char* override = std::getenv(kLayoutVariable);
  std::optional<Layout> layout = chooseLayout(override);
  if (!layout) {
    err << "tintdock-setup: " << kLayoutVariable << " is '" << override
        << "': it takes macos or linux\n";
    return 2;
  }
  request.layout = *layout;
  const char* path = std::getenv("PATH");
  request.searchPath = path ? path : "/usr/bin:/bin";
  struct utsname system;
  if (uname(&system) == 0) request.machine = system.machine;
  return runCheckHost(request, out);
}

}  // namespace tintdock::setup
