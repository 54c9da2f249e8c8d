// UTF-8 decoding and encoding shared by the Unicode helpers' source files (not part of their
// interface: include unicode.h instead).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tintdock::unicode::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the well-formed sequence starting at `i`; kInvalid (and `length` 1) otherwise.
inline char32_t decodeAt(std::string_view s, size_t i, size_t& length) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t left = s.size() - i;
  unsigned char c = p[i];
  length = 1;
  if (c < 0x80) return c;
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !isContinuation(p[i + 1])) return kInvalid;
    length = 2;
    return (char32_t(c & 0x1F) << 6) | (p[i + 1] & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !isContinuation(p[i + 1]) || !isContinuation(p[i + 2])) return kInvalid;
    if (c == 0xE0 && p[i + 1] < 0xA0) return kInvalid;   // overlong
    if (c == 0xED && p[i + 1] >= 0xA0) return kInvalid;  // surrogate
    length = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !isContinuation(p[i + 1]) || !isContinuation(p[i + 2]) ||
        !isContinuation(p[i + 3])) {
      return kInvalid;
    }
    if (c == 0xF0 && p[i + 1] < 0x90) return kInvalid;   // overlong
    if (c == 0xF4 && p[i + 1] >= 0x90) return kInvalid;  // above U+10FFFF
    length = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
           (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
  }
  return kInvalid;
}

// Appends the UTF-8 form of the code point `c` (not a surrogate, at most U+10FFFF).
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tintdock::unicode::utf8
