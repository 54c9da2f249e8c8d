#include "setup-tool/check_host.h"

#include <ostream>

#include "common/files.h"
#include "common/paths.h"
#include "setup-tool/mac_checks.h"
#include "setup-tool/manifest_check.h"
#include "setup-tool/ping.h"

namespace tintdock::setup {

namespace {

Finding pingFinding(const PingResult& ping) {
  const std::string sent = std::string("sent ") + kPingRequest;
  Finding finding = makeFinding("ping", Verdict::Ok, "");
  if (!ping.answered) {
    finding.verdict = Verdict::Wrong;
    finding.message = sent + ": " + ping.problem;
    finding.exitStatus = ping.exitStatus;
    finding.signal = ping.signal;
    return finding;
  }
  finding.reply = ping.reply;
  if (ping.replyType != "pong") {
    finding.verdict = Verdict::Wrong;
    finding.message = sent + ", got " + ping.reply + ": not a pong";
    return finding;
  }
  finding.milliseconds = ping.milliseconds;
  finding.message =
      sent + ", got " + ping.reply + " in " + std::to_string(ping.milliseconds) + " ms";
  return finding;
}

}  // namespace

std::string hostNameOfFile(const std::string& file) {
  std::string name = files::fileNameOf(file);
  constexpr std::string_view kSuffix = ".json";
  if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) {
    name.resize(name.size() - kSuffix.size());
  }
  return name;
}

ManifestReport checkOneManifest(const std::string& file, const std::string& name,
                                const CheckHostRequest& request) {
  ManifestReport report;
  report.file = file;
  report.name = name;
  ManifestVerdict verdict = checkManifest(files::readWholeFile(file), name, request.wantedOrigins);
  report.findings = std::move(verdict.findings);
  report.program = verdict.namedPath;
  if (!verdict.program) return report;
  const std::string& program = *verdict.program;
  Finding found = checkProgramFile(program);
  const bool startable = found.verdict == Verdict::Ok;
  report.findings.push_back(std::move(found));
  if (!startable) return report;
  if (request.layout == Layout::MacOS) {
    report.findings.push_back(checkQuarantine(program, request.searchPath));
    report.findings.push_back(checkSignature(program, request.searchPath, request.machine));
  }
  report.findings.push_back(
      pingFinding(pingHost(program, verdict.origin, request.timeout, request.layout)));
  return report;
}

int runCheckHost(const CheckHostRequest& request, std::ostream& out) {
  std::vector<ManifestReport> reports;
  for (const std::string& file : request.manifests) {
    const std::string name = request.name.empty() ? hostNameOfFile(file) : request.name;
    reports.push_back(checkOneManifest(file, name, request));
    if (!request.json) {
      // A person sees each manifest as soon as it is checked.
      printText(out, {reports.back()}, /*summary=*/false);
      out.flush();
    }
  }
  if (request.json) {
    printJson(out, reports, request.layout);
  } else {
    printSummary(out, reports);
  }
  int problems = 0;
  for (const ManifestReport& report : reports) problems += report.problems();
  return problems > 0 ? 1 : 0;
}

}  // namespace tintdock::setup
