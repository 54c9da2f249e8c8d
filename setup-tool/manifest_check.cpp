#include "setup-tool/manifest_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "json/reader.h"
#include "setup-tool/plain_json.h"

namespace tintdock::setup {

namespace {

constexpr std::string_view kOriginPrefix = "chrome-extension://";
constexpr size_t kIdLength = 32;

bool isExtensionId(std::string_view id) {
  return id.size() == kIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

Finding ok(std::string check, std::string message) {
  return makeFinding(std::move(check), Verdict::Ok, std::move(message));
}

Finding wrong(std::string check, std::string message) {
  return makeFinding(std::move(check), Verdict::Wrong, std::move(message));
}

// A member's value as JSON text, compact, or null when absent: how a message shows it.
std::string shown(const json::Object& manifest, std::string_view key) {
  std::optional<json::Value> value = manifest.find(key);
  if (!value) return "null";
  std::string text;
  json::Writer writer(text);
  PlainJson::copyValue(writer, *value);
  return text;
}

void checkOrigins(const json::Object& manifest, const std::vector<std::string>& wanted,
                  ManifestVerdict& verdict) {
  std::optional<json::Array> origins = json::arrayMember(manifest, "allowed_origins");
  std::vector<std::string> good;
  if (!origins || origins->size() == 0) {
    verdict.findings.push_back(wrong(
        "allowed_origins", "allowed_origins is missing or empty: no extension may start the host"));
  } else {
    std::string odd;
    for (json::Value entry : *origins) {
      std::optional<std::string_view> text = entry.asString();
      if (text && isExtensionOrigin(*text)) {
        good.emplace_back(*text);
        continue;
      }
      std::string one;
      json::Writer writer(one);
      PlainJson::copyValue(writer, entry);
      odd += (odd.empty() ? "" : ", ") + one;
    }
    if (!odd.empty()) {
      verdict.findings.push_back(
          wrong("allowed_origins",
                "allowed_origins holds entries that are not chrome-extension://ID/ "
                "with a 32-letter id a-p: [" +
                    odd + "]"));
    }
    if (!good.empty()) {
      std::string list;
      for (const std::string& origin : good) list += (list.empty() ? "" : " ") + origin;
      verdict.findings.push_back(ok("allowed_origins", "allowed origins " + list));
    }
  }
  for (const std::string& origin : wanted) {
    if (std::find(good.begin(), good.end(), origin) == good.end()) {
      verdict.findings.push_back(wrong(
          "extension", origin + " is not among the allowed origins: that extension is refused"));
    }
  }
  verdict.origin =
      good.empty() ? std::string(kOriginPrefix) + std::string(kIdLength, 'a') + "/" : good.front();
}

void checkPath(const json::Object& manifest, ManifestVerdict& verdict) {
  std::optional<std::string_view> path = json::stringMember(manifest, "path");
  if (!path || path->empty()) {
    verdict.findings.push_back(
        wrong("path", "path is missing: the browser has no program to start"));
    return;
  }
  verdict.namedPath = std::string(*path);
  if (path->front() != '/') {
    verdict.findings.push_back(wrong("path", "path " + std::string(*path) +
                                                 " is not absolute: the browser refuses a "
                                                 "relative path"));
    return;
  }
  verdict.program = std::string(*path);
}

// The text's own checks, for a file that was read.
void checkText(const std::string& bytes, std::string_view name,
               const std::vector<std::string>& wanted, ManifestVerdict& verdict) {
  json::Document document;
  json::Parser parser(kMaxSettingsNesting);  // what a message can show again
  std::string error;
  if (!document.parse(bytes, &error, &parser)) {
    verdict.findings.push_back(wrong(
        "manifest", "the manifest is not valid JSON (" + error + "): the browser ignores it"));
    return;
  }
  std::optional<json::Object> manifest = document.root().asObject();
  if (!manifest) {
    verdict.findings.push_back(
        wrong("manifest", "the manifest is not a JSON object: the browser ignores it"));
    return;
  }
  if (json::stringMember(*manifest, "name") == name) {
    verdict.findings.push_back(ok("name", "name " + std::string(name)));
  } else {
    verdict.findings.push_back(wrong("name", "name is " + shown(*manifest, "name") +
                                                 ", but the file is " + std::string(name) +
                                                 ".json: the browser wants them equal"));
  }
  if (json::stringMember(*manifest, "type") != "stdio") {
    verdict.findings.push_back(
        wrong("type", "type is " + shown(*manifest, "type") + ", not \"stdio\""));
  }
  checkOrigins(*manifest, wanted, verdict);
  checkPath(*manifest, verdict);
}

}  // namespace

bool isExtensionOrigin(std::string_view text) {
  return text.size() == kOriginPrefix.size() + kIdLength + 1 &&
         text.substr(0, kOriginPrefix.size()) == kOriginPrefix && text.back() == '/' &&
         isExtensionId(text.substr(kOriginPrefix.size(), kIdLength));
}

std::optional<std::string> extensionOrigin(std::string_view idOrOrigin) {
  if (isExtensionOrigin(idOrOrigin)) return std::string(idOrOrigin);
  if (isExtensionId(idOrOrigin)) return std::string(kOriginPrefix) + std::string(idOrOrigin) + "/";
  return std::nullopt;
}

ManifestVerdict checkManifest(const files::ReadResult& file, std::string_view name,
                              const std::vector<std::string>& wanted) {
  ManifestVerdict verdict;
  switch (file.status) {
    case files::ReadStatus::Missing:
      verdict.findings.push_back(wrong(
          "manifest", "no manifest here: the browser will not find the host (register it first)"));
      break;
    case files::ReadStatus::Unreadable:
      verdict.findings.push_back(
          wrong("manifest", "cannot read the manifest: " + std::string(std::strerror(file.error))));
      break;
    case files::ReadStatus::Ok:
    case files::ReadStatus::Damaged:  // readWholeFile does not judge content: checkText does
      checkText(file.bytes, name, wanted, verdict);
      break;
  }
  return verdict;
}

Finding checkProgramFile(const std::string& program) {
  struct stat st;
  if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return wrong("program",
                 "program " + program + " does not exist (moved or deleted? register it again)");
  }
  if (access(program.c_str(), X_OK) != 0) {
    return wrong("program", "program " + program +
                                " is not executable (chmod +x, or register the installed one)");
  }
  return ok("program", "program " + program);
}

}  // namespace tintdock::setup
