// What check-host finds, and the two ways it prints it: lines for a person, one JSON object
// for tools and support.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "setup-tool/layout.h"

namespace tintdock::setup {

enum class Verdict {
  Ok,
  Wrong,  // a problem: the browser will not reach the host, or not as registered
  Note,   // something that could not be checked; not a problem
};

// One check of one manifest. `check` names it in the JSON output: manifest, name, type,
// allowed_origins, extension, path, program, quarantine, signature or ping.
struct Finding {
  std::string check;
  Verdict verdict = Verdict::Ok;
  std::string message;
  std::string fix;  // a command line that fixes the problem, as a shell takes it; or empty
  // The ping's details: the reply object's compact text, the time to it, and how a program
  // that ended without a whole reply ended (an exit status, or a signal number).
  std::optional<std::string> reply;
  std::optional<long> milliseconds;
  std::optional<int> exitStatus;
  int signal = 0;
};

// A finding with no ping details.
inline Finding makeFinding(std::string check, Verdict verdict, std::string message,
                           std::string fix = "") {
  Finding finding;
  finding.check = std::move(check);
  finding.verdict = verdict;
  finding.message = std::move(message);
  finding.fix = std::move(fix);
  return finding;
}

struct ManifestReport {
  std::string file;
  std::string name;                    // the host name the file should hold
  std::optional<std::string> program;  // the path the manifest names, when it names one
  std::vector<Finding> findings;

  int problems() const;
};

// Per manifest "checking FILE" and a line per finding ("  ok     ...", "  WRONG  ...",
// "  note   ...", each fix on a line of its own: "         fix: COMMAND"); then, with
// `summary`, the summary line of printSummary.
void printText(std::ostream& out, const std::vector<ManifestReport>& reports, bool summary = true);

// "N problem(s) found", or "the host is registered and answers" when there is none.
void printSummary(std::ostream& out, const std::vector<ManifestReport>& reports);

// The JSON object described in the help text (tintdock-setup --help, JSON OUTPUT).
void printJson(std::ostream& out, const std::vector<ManifestReport>& reports, Layout layout);

}  // namespace tintdock::setup
