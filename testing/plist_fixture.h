// The one way the tests write a property-list file: the values as our own records, the bytes
// from our own binary writer or, where a test wants a writer independent of ours (or the XML
// format, which we only read), from Python's plistlib.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "plist/plist.h"

namespace tintdock::testing {

enum class PlistWriter {
  Ours,          // binary, through plist::writeBinary
  PythonBinary,  // binary, written by plistlib
  PythonXml,     // XML, written by plistlib
};

// Writes `root` at `path` (creating parent folders); throws when it cannot.
void writePlist(const std::string& path, const plist::Value& root,
                PlistWriter writer = PlistWriter::Ours);
void writePlist(const std::string& path, plist::Dictionary dict,
                PlistWriter writer = PlistWriter::Ours);

// A JSON value as property-list values: objects become dictionaries, arrays arrays, texts
// texts, booleans booleans, integers integers and other numbers reals; {"$data": text} is a
// data value holding the UTF-8 bytes of text. Throws on null, which a property list cannot hold.
plist::ValuePtr plistFromJson(const nlohmann::json& value);

// {"$data": text}, the data value of plistFromJson.
inline nlohmann::json dataValue(std::string_view text) { return {{"$data", text}}; }

}  // namespace tintdock::testing
