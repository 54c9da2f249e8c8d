// The one UTF-8 decoder (and encoder) of the programs' code: the Unicode helpers, the property-list
// strings and the JSON writer step through text with it. Header only, so that a step inlines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tintdock::unicode::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The number of bytes a sequence that starts with `lead` has: 1 for ASCII, 2 to 4, or 0 for a
// byte that starts none (a continuation byte, C0, C1, F5 to FF).
inline size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

struct Decoded {
  // The code point, or kInvalid when the bytes are not a well-formed sequence (overlong forms,
  // encoded surrogates and code points past U+10FFFF are not).
  char32_t codePoint;
  // The bytes taken, at least 1. For an ill-formed sequence, its maximal subpart: the lead and
  // the continuation bytes that fit it, which is what one U+FFFD replaces.
  size_t length;
};

// Decodes the sequence that starts at s[i] (i < s.size()).
inline Decoded decode(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t left = s.size() - i;
  const unsigned char lead = p[0];
  const size_t length = sequenceLength(lead);
  if (length == 1) return {lead, 1};
  if (length == 0) return {kInvalid, 1};
  unsigned char low = 0x80;
  unsigned char high = 0xBF;      // the range of the first continuation byte
  if (lead == 0xE0) low = 0xA0;   // no overlong forms
  if (lead == 0xED) high = 0x9F;  // no surrogates
  if (lead == 0xF0) low = 0x90;   // no overlong forms
  if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  char32_t c = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const bool fits = k < left && (k == 1 ? p[k] >= low && p[k] <= high : isContinuation(p[k]));
    if (!fits) return {kInvalid, k};
    c = (c << 6) | (p[k] & 0x3F);
  }
  return {c, length};
}

// Decodes the well-formed sequence starting at `i`; kInvalid (and `length` 1) otherwise.
inline char32_t decodeAt(std::string_view s, size_t i, size_t& length) {
  const Decoded d = decode(s, i);
  length = d.codePoint == kInvalid ? 1 : d.length;
  return d.codePoint;
}

// The most bytes the UTF-8 form of one code point takes.
inline constexpr size_t kMaxSequence = 4;

// Writes the UTF-8 form of the code point `c` (not a surrogate, at most U+10FFFF) at `out`,
// which has room for kMaxSequence bytes, and returns the end of what it wrote.
inline char* put(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Appends the UTF-8 form of the code point `c` (as put()).
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  char bytes[kMaxSequence];
  out.append(bytes, static_cast<size_t>(put(bytes, c) - bytes));
}

}  // namespace tintdock::unicode::utf8
