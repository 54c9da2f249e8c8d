// A native-messaging manifest read as the browser reads it: what check-host says of its text
// and of the program it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "setup-tool/check_report.h"

namespace tintdock::setup {

// What the browser accepts as an allowed origin: chrome-extension://ID/, ID being 32 letters
// a to p.
bool isExtensionOrigin(std::string_view text);

// The origin of an extension given as its id or as its origin; nothing for anything else.
std::optional<std::string> extensionOrigin(std::string_view idOrOrigin);

struct ManifestVerdict {
  std::vector<Finding> findings;
  // The program to try: the manifest's absolute path, when the checks of the text got that far.
  std::optional<std::string> program;
  // The path the manifest names, absolute or not, for the report.
  std::optional<std::string> namedPath;
  // The origin to start the program with: the first allowed one, or a made-up one.
  std::string origin;
};

// Checks the manifest that `file` read, expected to name the host `name`, against the
// browser's rules: JSON object, name, type "stdio", allowed origins (each of `wanted` among
// them), an absolute path. No file system access.
ManifestVerdict checkManifest(const files::ReadResult& file, std::string_view name,
                              const std::vector<std::string>& wanted);

// Whether `program` is there to start: a regular file (links followed) that may be executed.
Finding checkProgramFile(const std::string& program);

}  // namespace tintdock::setup
