// nlohmann trees beside the reader: a parsed value as a tree, a tree as a parsed document, and
// a tree's compact text. For tests and testing/, and for json/'s own rare paths; the programs
// read documents (json/reader.h) and write text (json/writer.h), and house_rules keeps product
// code outside json/ from including this header.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"

namespace tintdock::json {

using Json = nlohmann::json;

// The same value as an nlohmann tree (keys sorted, the last of a repeated key kept, integers
// that are not negative as unsigned), for code that builds replies from what it was sent.
Json toTree(const Value& value);
Json toTree(const Array& value);

// The document a tree holds, read back through its compact text: for callers that hold a tree
// (tests, tools) and call code that reads documents. Not for hot paths.
Document documentOf(const Json& tree);

// Parses `text` with the reader and returns it as a tree. Nothing when the text is not one
// JSON value under the reader's rules; `error` receives the description. `maxNesting` bounds
// the depth of arrays and objects.
std::optional<Json> parse(std::string_view text, std::string* error = nullptr,
                          size_t maxNesting = kMaxNesting);

// Compact text of `value`. Invalid UTF-8 inside strings is replaced with U+FFFD instead of
// failing. Nothing only when the writer fails.
std::optional<std::string> dumpCompact(const Json& value);

}  // namespace tintdock::json
