// Test-only fixtures for the server's tests: preference files written by Python's plistlib
// (an independent writer) in either format, through the tests' one fixture writer, and small
// template builders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "json/tree.h"
#include "json/writer.h"
#include "mcp-server/server.h"
#include "testing/mcp_trees.h"
#include "testing/testing.h"

namespace tintdock::mcp::test {

using Json = tintdock::json::Json;

enum class PlistFormat { Xml, Binary };

inline const char* formatName(PlistFormat format) {
  return format == PlistFormat::Xml ? "xml" : "binary";
}

// {"$data": text} in a contents becomes a data value holding the UTF-8 bytes of text.
using tintdock::testing::dataValue;

inline std::string preferencePath(const tintdock::testing::TempHome& home) {
  return home.preferencesFile(std::string(tintdock::build::kAppDomain) + ".plist");
}

// Writes `contents` (any JSON value; {"$data": ...} objects become data) as a property list,
// written by Python's plistlib.
inline void writePlist(const std::string& path, const Json& contents, PlistFormat format) {
  tintdock::testing::writePlist(path, *tintdock::testing::plistFromJson(contents),
                                format == PlistFormat::Xml
                                    ? tintdock::testing::PlistWriter::PythonXml
                                    : tintdock::testing::PlistWriter::PythonBinary);
}

struct StoredColor {
  std::string id, name, hex;
};

inline Json storedTemplate(std::string_view id, std::string_view name,
                           const std::vector<StoredColor>& colors) {
  Json list = Json::array();
  for (const auto& c : colors) {
    list.push_back(Json{{"id", c.id},
                        {"name", c.name},
                        {"hex", c.hex},
                        {"isAutoNamed", false},
                        {"isLocked", false}});
  }
  return Json{{"id", id}, {"name", name}, {"colors", list}};
}

// A preference file whose colorTemplates holds `templates` (a JSON array), plus `extra` keys.
inline void writePreferences(const tintdock::testing::TempHome& home, const Json& templates,
                             Json extra = Json::object(),
                             PlistFormat format = PlistFormat::Binary) {
  extra["colorTemplates"] = dataValue(templates.dump());
  writePlist(preferencePath(home), extra, format);
}

// The tool catalogue as a tree, read back from the text the server writes.
inline Json toolCatalog() {
  std::string text;
  tintdock::json::Writer writer(text);
  writeToolCatalog(writer);
  return tintdock::json::parse(text).value_or(Json());
}

inline MCPServer serverFor(const tintdock::testing::TempHome& home,
                           std::vector<std::string> args = {"TintdockMCP"}) {
  return makeServer(args, {home.path()});
}

}  // namespace tintdock::mcp::test
