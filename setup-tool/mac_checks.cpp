#include "setup-tool/mac_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <vector>

#include "common/process.h"
#include "setup-tool/text.h"

namespace tintdock::setup {

namespace {

constexpr const char* kQuarantine = "com.apple.quarantine";

// Neither tool takes long; one that hangs must not hang the check.
constexpr std::chrono::seconds kToolTimeout{20};

process::Result runTool(const std::string& tool, const std::vector<std::string>& args) {
  process::Options options;
  options.timeout = kToolTimeout;
  options.collectStderr = true;
  return process::run(tool, args, options);
}

// The tool's own words for a failure: the first line of what it wrote, or how it ended.
std::string toolSays(const process::Result& result) {
  std::string line = firstLine(result.errors);
  if (line.empty()) line = firstLine(result.output);
  if (!line.empty()) return line;
  if (!result.started) return result.startError;
  if (result.timedOut) return "no answer within " + std::to_string(kToolTimeout.count()) + " s";
  if (result.exited) return "exit status " + std::to_string(result.exitStatus);
  return "ended by a signal";
}

Finding note(std::string check, std::string message) {
  return makeFinding(std::move(check), Verdict::Note, std::move(message));
}

// Whether a quarantine flag's value ("FLAGS;TIME;AGENT;ID", FLAGS in hexadecimal) carries the
// bit that the system sets once the user has allowed the program to run.
bool userApproved(std::string_view value) {
  constexpr unsigned kUserApproved = 0x0040;
  const std::string_view flags = value.substr(0, value.find(';'));
  unsigned bits = 0;
  const auto [end, error] = std::from_chars(flags.data(), flags.data() + flags.size(), bits, 16);
  return error == std::errc() && end == flags.data() + flags.size() && !flags.empty() &&
         (bits & kUserApproved) != 0;
}

// The processor name codesign takes for what uname reports; empty for any other.
std::string_view codesignArchitecture(std::string_view machine) {
  if (machine == "arm64" || machine == "aarch64") return "arm64";
  if (machine == "x86_64") return "x86_64";
  return "";
}

}  // namespace

std::string findOnPath(std::string_view name, std::string_view searchPath) {
  size_t start = 0;
  for (;;) {
    const size_t colon = searchPath.find(':', start);
    std::string folder(searchPath.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + std::string(name);
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return "";
    start = colon + 1;
  }
}

Finding checkQuarantine(const std::string& program, std::string_view searchPath) {
  const std::string xattr = findOnPath("xattr", searchPath);
  if (xattr.empty()) {
    return note("quarantine", "cannot read the quarantine flag: no xattr on the PATH");
  }
  const process::Result result = runTool(xattr, {"-p", kQuarantine, program});
  if (!result.started || result.timedOut) {
    return note("quarantine", "cannot read the quarantine flag: xattr: " + toolSays(result));
  }
  if (result.exited && result.exitStatus == 0) {
    const std::string value = firstLine(result.output);
    if (userApproved(value)) {
      return makeFinding("quarantine", Verdict::Ok,
                         "quarantine flag (" + value + ") marked as allowed by the user");
    }
    return makeFinding("quarantine", Verdict::Wrong,
                       "program " + program + " carries the quarantine flag (" + value +
                           "): macOS will not let the browser start it",
                       shellCommand({"xattr", "-d", kQuarantine, program}));
  }
  if (result.exited && result.errors.find("No such xattr") != std::string::npos) {
    return makeFinding("quarantine", Verdict::Ok, "not quarantined");
  }
  return note("quarantine", "cannot read the quarantine flag: xattr says: " + toolSays(result));
}

Finding checkSignature(const std::string& program, std::string_view searchPath,
                       std::string_view machine) {
  const std::string codesign = findOnPath("codesign", searchPath);
  if (codesign.empty()) {
    return note("signature", "cannot check the code signature: no codesign on the PATH");
  }
  std::vector<std::string> args = {"--verify", "--strict"};
  const std::string_view architecture = codesignArchitecture(machine);
  if (!architecture.empty()) {
    args.push_back("--architecture");
    args.emplace_back(architecture);
  }
  args.push_back(program);
  const process::Result result = runTool(codesign, args);
  if (!result.started || result.timedOut) {
    return note("signature", "cannot check the code signature: codesign: " + toolSays(result));
  }
  if (result.exited && result.exitStatus == 0) {
    return makeFinding("signature", Verdict::Ok, "code signature valid");
  }
  const std::string says = toolSays(result);
  if (architecture == "x86_64" && says.find("not signed at all") != std::string::npos) {
    return makeFinding("signature", Verdict::Ok, "not signed, which an Intel Mac allows");
  }
  return makeFinding("signature", Verdict::Wrong,
                     "the code signature of " + program + " is missing or invalid (codesign: " +
                         says + "): macOS kills the program as it starts",
                     shellCommand({"codesign", "--force", "--sign", "-", program}));
}

}  // namespace tintdock::setup
