// Unicode text helpers on UTF-8 strings. Safe to call from any thread.
//
// All are self-contained: upper-casing and the grapheme cut use tables made from the Unicode
// Character Database (unicode_upper_table.h, unicode_grapheme_table.h), no library. The grapheme
// cut is in a source file of its own: a program that never calls it does not link its table.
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

// The first `count` user-perceived characters (extended grapheme clusters, the default rules of
// Unicode 15.0) of `text`. Each ill-formed UTF-8 sequence counts as one U+FFFD.
std::string_view prefixGraphemes(std::string_view text, size_t count);

// Full Unicode upper-casing (ß becomes SS), root locale: each code point becomes its full
// upper case, one to three code points, whatever surrounds it. Invalid UTF-8 is returned
// unchanged.
std::string toUpper(std::string_view text);

}  // namespace tintdock::unicode
