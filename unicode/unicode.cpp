#include "unicode/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "unicode/upper_table.h"
#include "unicode/utf8_decoder.h"

namespace tintdock::unicode {

namespace {

using utf8::decodeAt;
using utf8::isContinuation;
using utf8::kInvalid;

// Decodes the code point that ends at `end` (exclusive); kInvalid when the bytes there are
// not a well-formed sequence.
char32_t decodeBefore(std::string_view s, size_t end, size_t& length) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && isContinuation(static_cast<unsigned char>(s[start]))) {
    --start;
  }
  size_t decoded = 0;
  char32_t c = decodeAt(s, start, decoded);
  if (c == kInvalid || start + decoded != end) {
    length = 1;
    return kInvalid;
  }
  length = decoded;
  return c;
}

// General category Zs (space separators) above ASCII. The category has held exactly these
// since Unicode 6.3 (which moved U+180E out of it); a test compares it with ICU's for every
// code point. Kept here so that trimming never needs the Unicode library.
bool isSpaceSeparatorAboveAscii(char32_t c) {
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isWhitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t';
  return isSpaceSeparatorAboveAscii(c);
}

bool isWhitespaceOrNewline(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // U+2028 and U+2029 are the only characters of Zl and Zp.
  return c == 0x85 || c == 0x2028 || c == 0x2029 || isSpaceSeparatorAboveAscii(c);
}

template <typename Predicate>
std::string_view trim(std::string_view text, Predicate inSet) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 0;
    if (!inSet(decodeAt(text, begin, length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t length = 0;
    if (!inSet(decodeBefore(text, end, length))) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The full upper case of `c` in `out` (one to three code points) and how many it holds.
size_t upperOf(char32_t c, char32_t out[3]) {
  const auto* range =
      std::lower_bound(std::begin(tables::kUpperRanges), std::end(tables::kUpperRanges), c,
                       [](const tables::UpperRange& r, char32_t value) { return r.last < value; });
  if (range != std::end(tables::kUpperRanges) && range->first <= c &&
      (c - range->first) % range->stride == 0) {
    out[0] = static_cast<char32_t>(static_cast<int32_t>(c) + range->delta);
    return 1;
  }
  const auto* expansion = std::lower_bound(
      std::begin(tables::kUpperExpansions), std::end(tables::kUpperExpansions), c,
      [](const tables::UpperExpansion& e, char32_t value) { return e.from < value; });
  if (expansion != std::end(tables::kUpperExpansions) && expansion->from == c) {
    size_t n = 0;
    while (n < 3 && expansion->to[n] != 0) {
      out[n] = expansion->to[n];
      ++n;
    }
    return n;
  }
  out[0] = c;
  return 1;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Skip runs of ASCII quickly.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    if (decodeAt(text, i, length) == kInvalid) return false;
    i += length;
  }
  return true;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  return trim(text, isWhitespaceOrNewline);
}

std::string_view trimWhitespace(std::string_view text) { return trim(text, isWhitespace); }

bool isBlank(std::string_view text) { return trimWhitespace(text).empty(); }

std::string toUpper(std::string_view text) {
  if (isAscii(text)) return asciiUpper(text);
  if (!isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 8);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t upper[3];
    const size_t count = upperOf(decodeAt(text, i, length), upper);
    for (size_t n = 0; n < count; ++n) utf8::append(out, upper[n]);
    i += length;
  }
  return out;
}

}  // namespace tintdock::unicode
