// Small helpers around nlohmann::json that every program needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tintdock::json {

using Json = nlohmann::json;

inline constexpr size_t kMaxNesting = 512;

// Parses `text` as one complete JSON value with the strict, non-throwing parser. Nothing when
// the text is not JSON, holds a NUL byte (the parser would stop there and accept a prefix),
// or nests arrays and objects deeper than `maxNesting` (the writer recurses). `error`
// receives the parser's description.
std::optional<Json> parse(std::string_view text, std::string* error = nullptr,
                          size_t maxNesting = kMaxNesting);

// Compact text of `value`. Invalid UTF-8 inside strings is replaced with U+FFFD instead of
// failing. Nothing only when the writer fails.
std::optional<std::string> dumpCompact(const Json& value);

}  // namespace tintdock::json
