#include "setup-tool/check_report.h"

#include <ostream>

#include "json/writer.h"
#include "setup-tool/plain_json.h"
#include "setup-tool/signals.h"

namespace tintdock::setup {

namespace {

// The version of the JSON output's shape: raised when a member changes meaning or goes away
// (new members may come without it).
constexpr int kJsonVersion = 1;

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Wrong:
      return "wrong";
    case Verdict::Note:
      return "note";
  }
  return "";
}

int totalProblems(const std::vector<ManifestReport>& reports) {
  int total = 0;
  for (const ManifestReport& report : reports) total += report.problems();
  return total;
}

void writeFinding(json::Writer& writer, const Finding& finding) {
  writer.beginObject(json::KeyOrder::AsWritten);
  writer.key("check");
  writer.string(finding.check);
  writer.key("status");
  writer.string(verdictName(finding.verdict));
  writer.key("message");
  writer.string(finding.message);
  if (!finding.fix.empty()) {
    writer.key("fix");
    writer.string(finding.fix);
  }
  if (finding.reply) {
    PlainJson reply;
    if (reply.parse(*finding.reply, nullptr) == PlainJson::Status::Ok) {
      writer.key("reply");
      reply.copy(writer, reply.root());
    }
  }
  if (finding.milliseconds) {
    writer.key("milliseconds");
    writer.integer(*finding.milliseconds);
  }
  if (finding.exitStatus) {
    writer.key("exitStatus");
    writer.integer(*finding.exitStatus);
  }
  if (finding.signal != 0) {
    writer.key("signal");
    writer.beginObject(json::KeyOrder::AsWritten);
    writer.key("number");
    writer.integer(finding.signal);
    writer.key("name");
    writer.string(signalName(finding.signal));
    writer.endObject();
  }
  writer.endObject();
}

void writeManifest(json::Writer& writer, const ManifestReport& report) {
  writer.beginObject(json::KeyOrder::AsWritten);
  writer.key("file");
  writer.string(report.file);
  writer.key("name");
  writer.string(report.name);
  writer.key("program");
  if (report.program) {
    writer.string(*report.program);
  } else {
    writer.null();
  }
  writer.key("ok");
  writer.boolean(report.problems() == 0);
  writer.key("problems");
  writer.integer(report.problems());
  writer.key("checks");
  writer.beginArray();
  for (const Finding& finding : report.findings) writeFinding(writer, finding);
  writer.endArray();
  writer.endObject();
}

}  // namespace

int ManifestReport::problems() const {
  int count = 0;
  for (const Finding& finding : findings) count += finding.verdict == Verdict::Wrong ? 1 : 0;
  return count;
}

void printText(std::ostream& out, const std::vector<ManifestReport>& reports, bool summary) {
  for (const ManifestReport& report : reports) {
    out << "checking " << report.file << "\n";
    for (const Finding& finding : report.findings) {
      const char* label = finding.verdict == Verdict::Ok      ? "  ok     "
                          : finding.verdict == Verdict::Wrong ? "  WRONG  "
                                                              : "  note   ";
      out << label << finding.message << "\n";
      if (!finding.fix.empty()) out << "         fix: " << finding.fix << "\n";
    }
  }
  if (summary) printSummary(out, reports);
}

void printSummary(std::ostream& out, const std::vector<ManifestReport>& reports) {
  const int total = totalProblems(reports);
  if (total > 0) {
    out << total << (total == 1 ? " problem" : " problems") << " found\n";
  } else {
    out << "the host is registered and answers\n";
  }
}

void printJson(std::ostream& out, const std::vector<ManifestReport>& reports, Layout layout) {
  std::string text;
  json::Writer writer(text, json::Layout::Pretty);
  writer.beginObject(json::KeyOrder::AsWritten);
  writer.key("version");
  writer.integer(kJsonVersion);
  writer.key("platform");
  writer.string(layoutName(layout));
  const int total = totalProblems(reports);
  writer.key("ok");
  writer.boolean(total == 0);
  writer.key("problems");
  writer.integer(total);
  writer.key("manifests");
  writer.beginArray();
  for (const ManifestReport& report : reports) writeManifest(writer, report);
  writer.endArray();
  writer.endObject();
  out << text << "\n";
}

}  // namespace tintdock::setup
