// Unicode text helpers on UTF-8 strings. Safe to call from any thread.
//
// Validity, trimming and upper-casing are self-contained (upper-casing from tables made from the
// Unicode Character Database, unicode_upper_table.h). Only the grapheme cut uses the system's
// shared ICU library, loaded on the first text that needs it (plain ASCII never does; nor does a
// name that is already short enough in code points); when the library cannot be loaded it
// degrades as it says below, the same way on every call. It is in a source file of its own: a
// program that never calls it does not link the loader.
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
// Without the Unicode library: the first `count` code points (each invalid byte counting as
// one), which never keeps more characters than asked for but may cut one built of several
// code points, such as a letter with a combining accent.
std::string_view prefixGraphemes(std::string_view text, size_t count);

// Full Unicode upper-casing (ß becomes SS), root locale: each code point becomes its full
// upper case, one to three code points, whatever surrounds it. Invalid UTF-8 is returned
// unchanged.
std::string toUpper(std::string_view text);

}  // namespace tintdock::unicode
