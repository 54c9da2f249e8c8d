#include "setup-tool/merge_config.h"

#include <cstring>
#include <optional>
#include <ostream>

#include "common/files.h"
#include "common/paths.h"
#include "json/writer.h"
#include "setup-tool/plain_json.h"

namespace tintdock::setup {

namespace {

using Status = MergeOutcome::Status;

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The section object: the old one's members with `key`'s entry replaced in place, or added
// last. True when it was replaced.
bool writeSection(json::Writer& writer, PlainJson& settings, const std::optional<json::Object>& old,
                  std::string_view key, PlainJson& entry) {
  bool replaced = false;
  writer.beginObject(json::KeyOrder::AsWritten);
  if (old) {
    for (json::Member member : *old) {
      writer.key(member.key);
      if (member.key == key) {
        settings.skip(member.value);
        entry.copy(writer, entry.root());
        replaced = true;
      } else {
        settings.copy(writer, member.value);
      }
    }
  }
  if (!replaced) {
    writer.key(key);
    entry.copy(writer, entry.root());
  }
  writer.endObject();
  return replaced;
}

// The whole file: every top-level member copied but the section, which gets the entry.
MergeOutcome writeMerged(PlainJson& settings, std::optional<json::Object> top,
                         std::string_view section, std::string_view key, PlainJson& entry) {
  MergeOutcome outcome;
  if (top) {
    if (std::optional<json::Value> old = top->find(section); old && !old->isObject()) {
      outcome.status = Status::SectionNotObject;
      return outcome;
    }
  }
  json::Writer writer(outcome.text, json::Layout::Pretty);
  writer.beginObject(json::KeyOrder::AsWritten);
  bool wroteSection = false;
  bool replaced = false;
  if (top) {
    for (json::Member member : *top) {
      writer.key(member.key);
      if (member.key == section) {
        replaced = writeSection(writer, settings, member.value.asObject(), key, entry);
        wroteSection = true;
      } else {
        settings.copy(writer, member.value);
      }
    }
  }
  if (!wroteSection) {
    writer.key(section);
    writeSection(writer, settings, std::nullopt, key, entry);
  }
  writer.endObject();
  outcome.text += '\n';
  outcome.status = replaced ? Status::Replaced : Status::Added;
  return outcome;
}

std::string describeRefusal(const MergeOutcome& outcome, const MergeRequest& request) {
  const std::string& file = request.file;
  switch (outcome.status) {
    case Status::NotUtf8:
      return file + " is not UTF-8 text; left unchanged";
    case Status::NotJson:
      return file + " does not parse as plain JSON (" + outcome.detail +
             "); left unchanged. Fix it, or add the entry by hand";
    case Status::NotObject:
      return file + " does not hold a JSON object; left unchanged";
    case Status::SectionNotObject:
      return "\"" + request.section + "\" in " + file + " is not an object; left unchanged";
    case Status::EntryNotObject:
      return "the entry to merge is not a JSON object (" + outcome.detail + "); " + file +
             " left unchanged";
    default:
      return "";
  }
}

}  // namespace

MergeOutcome mergeEntry(std::string_view existing, std::string_view section, std::string_view key,
                        std::string_view entryJson) {
  MergeOutcome outcome;
  PlainJson entry;
  if (entry.parse(entryJson, &outcome.detail) != PlainJson::Status::Ok ||
      !entry.root().isObject()) {
    outcome.status = Status::EntryNotObject;
    return outcome;
  }
  PlainJson settings;
  std::optional<json::Object> top;
  if (!isBlank(existing)) {
    switch (settings.parse(existing, &outcome.detail)) {
      case PlainJson::Status::NotUtf8:
        outcome.status = Status::NotUtf8;
        return outcome;
      case PlainJson::Status::NotJson:
        outcome.status = Status::NotJson;
        return outcome;
      case PlainJson::Status::Ok:
        break;
    }
    top = settings.root().asObject();
    if (!top) {
      outcome.status = Status::NotObject;
      return outcome;
    }
  }
  return writeMerged(settings, top, section, key, entry);
}

int runMergeConfig(const MergeRequest& request, std::ostream& out, std::ostream& errors) {
  // Every message names the program that says it, as a command's messages do.
  auto err = [&errors]() -> std::ostream& { return errors << "tintdock-setup: "; };
  const files::ReadResult read = files::readWholeFile(request.file);
  if (read.status == files::ReadStatus::Unreadable) {
    err() << "cannot read " << request.file << ": " << std::strerror(read.error) << "\n";
    return 1;
  }
  const bool existed = read.status == files::ReadStatus::Ok;
  const MergeOutcome outcome =
      mergeEntry(read.bytes, request.section, request.key, request.entryJson);
  if (outcome.status != Status::Added && outcome.status != Status::Replaced) {
    err() << describeRefusal(outcome, request) << "\n";
    return 1;
  }
  const std::string folder = files::folderOf(request.file);
  if (!existed && !files::createDirectories(folder)) {
    err() << "cannot create the folder " << folder << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const files::WriteResult written = files::writeFileAtomically(request.file, outcome.text, 0600);
  if (!written.ok) {
    err() << "cannot write " << request.file << ": " << written.error << "\n";
    return 1;
  }
  out << (outcome.status == Status::Replaced ? "replaced" : "added") << " \"" << request.key
      << "\" in \"" << request.section << "\" of " << request.file << (existed ? "" : " (new file)")
      << "\n";
  return 0;
}

}  // namespace tintdock::setup
