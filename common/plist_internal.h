// Pieces shared by the property-list reader and writer sources; not part of the public API.
#pragma once

#include <string>
#include <string_view>

#include "plist.h"

namespace tintdock::plist::detail {

ParseResult parseBinary(std::string_view bytes, const Limits& limits);
ParseResult parseXml(std::string_view bytes, const Limits& limits);

// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);
// UTF-8 to UTF-16 code units; a malformed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
bool isAscii(std::string_view text);

// Two keys are the same key when their text is equal and, if both came from UTF-16 objects,
// their code units are equal too (lone surrogates all read as U+FFFD in the text).
bool sameKey(const String& a, const String& b);

// A dictionary that names one key twice keeps one entry for it, at the first position, with
// the last value, as other readers of these files do; lookups and rewrites then agree with them.
void mergeRepeatedKeys(Dictionary& dict);

template <class T>
ValuePtr makeValue(T&& payload) {
  auto value = std::make_shared<Value>();
  value->v = std::forward<T>(payload);
  return value;
}

}  // namespace tintdock::plist::detail
