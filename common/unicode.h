// Unicode text helpers on UTF-8 strings. ICU objects are created once, on first use, and only
// when a text is not plain ASCII.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tintdock::unicode {

bool isValidUtf8(std::string_view text);

// Removes, at both ends, the whitespace-and-newline set: general category Z (Zs, Zl, Zp),
// U+0009, U+000A to U+000D and U+0085.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// Removes, at both ends, the whitespace set: general category Zs and U+0009.
std::string_view trimWhitespace(std::string_view text);

// True when the text is empty or holds only Zs characters and tabs.
bool isBlank(std::string_view text);

// The first `count` user-perceived characters (extended grapheme clusters) of `text`.
std::string_view prefixGraphemes(std::string_view text, size_t count);

// Full Unicode upper-casing (ß becomes SS), root locale. Invalid UTF-8 is returned unchanged.
std::string toUpper(std::string_view text);

}  // namespace tintdock::unicode
