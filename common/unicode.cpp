#include "unicode.h"

#include <climits>
#include <memory>

#include "unicode_loader.h"

namespace tintdock::unicode {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the well-formed sequence starting at `i`; kInvalid (and `length` 1) otherwise.
char32_t decodeAt(std::string_view s, size_t i, size_t& length) {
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

// True when `text` holds at most `limit` code points, counting every byte that does not
// continue a sequence. Meaningful only for valid UTF-8.
bool codePointsAtMost(std::string_view text, size_t limit) {
  size_t points = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80 && ++points > limit) return false;
  }
  return true;
}

// The first `count` code points of `text`, each bad byte counting as one: the cut used when
// the Unicode library cannot be loaded. It never keeps more characters than asked for, but may
// cut a character built of several code points in two.
std::string_view prefixCodePoints(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t n = 0; n < count && end < text.size(); ++n) {
    size_t length = 0;
    decodeAt(text, end, length);
    end += length;
  }
  return text.substr(0, end);
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

struct UTextCloser {
  void operator()(icu::UText* t) const { icu::api()->utext_close(t); }
};

struct BreakIteratorCloser {
  void operator()(icu::UBreakIterator* b) const { icu::api()->ubrk_close(b); }
};

// The character break iterator is not thread-safe, so each thread gets its own, made on its
// first text that needs one. The library stays loaded to the end of the process, so closing
// at thread exit is safe.
icu::UBreakIterator* characterBreaks(const icu::Api& api) {
  thread_local std::unique_ptr<icu::UBreakIterator, BreakIteratorCloser> iterator;
  thread_local bool failed = false;
  if (!iterator && !failed) {
    icu::ErrorCode status = icu::kZeroError;
    // The empty locale is the root locale.
    iterator.reset(api.ubrk_open(icu::kCharacterBreaks, "", nullptr, 0, &status));
    if (icu::failed(status)) {
      iterator.reset();
      failed = true;
    }
  }
  return iterator.get();
}

// A case map is read-only once made and may be shared by all threads.
const icu::UCaseMap* rootCaseMap(const icu::Api& api) {
  static icu::UCaseMap* map = [&api] {
    icu::ErrorCode status = icu::kZeroError;
    icu::UCaseMap* m = api.ucasemap_open("", 0, &status);
    if (icu::failed(status)) {
      if (m) api.ucasemap_close(m);
      return static_cast<icu::UCaseMap*>(nullptr);
    }
    return m;
  }();
  return map;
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

std::string_view prefixGraphemes(std::string_view text, size_t count) {
  // Between two ASCII characters there is always a cluster boundary, except inside "\r\n".
  // A non-ASCII character may join the cluster before it (a combining mark, a joiner), so the
  // shortcut holds only while the byte after the cut is ASCII too.
  size_t i = 0;
  size_t clusters = 0;
  bool ascii = true;
  while (clusters < count && i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    ++clusters;
  }
  if (ascii && (i == text.size() || static_cast<unsigned char>(text[i]) < 0x80)) {
    return text.substr(0, i);
  }
  if (count == 0) return text.substr(0, 0);
  // Every cluster holds at least one code point, so a text of at most `count` code points is
  // kept whole without asking ICU. ICU reads each bad byte sequence as one U+FFFD of at least
  // one byte, so the byte count bounds the code points even for invalid text.
  if (text.size() <= count) return text;
  if (codePointsAtMost(text, count) && isValidUtf8(text)) return text;

  const icu::Api* api = icu::api();
  if (!api) return prefixCodePoints(text, count);
  icu::UBreakIterator* breaks = characterBreaks(*api);
  if (!breaks) return prefixCodePoints(text, count);
  icu::ErrorCode status = icu::kZeroError;
  std::unique_ptr<icu::UText, UTextCloser> utext(
      api->utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (icu::failed(status)) return prefixCodePoints(text, count);
  api->ubrk_setUText(breaks, utext.get(), &status);
  if (icu::failed(status)) return prefixCodePoints(text, count);
  // Native indexes of a UTF-8 UText are byte offsets. Counting starts again from the
  // beginning: the ASCII shortcut above may have stopped inside a cluster.
  int32_t boundary = api->ubrk_first(breaks);
  size_t end = 0;
  for (size_t n = 0; n < count; ++n) {
    boundary = api->ubrk_next(breaks);
    if (boundary == icu::kBreakDone) {
      end = text.size();
      break;
    }
    end = static_cast<size_t>(boundary);
  }
  return text.substr(0, end);
}

std::string toUpper(std::string_view text) {
  if (isAscii(text)) return asciiUpper(text);
  if (!isValidUtf8(text) || text.size() > static_cast<size_t>(INT32_MAX / 3)) {
    return std::string(text);
  }
  const icu::Api* api = icu::api();
  const icu::UCaseMap* map = api ? rootCaseMap(*api) : nullptr;
  if (!map) return asciiUpper(text);
  const auto srcLength = static_cast<int32_t>(text.size());
  // Upper-casing grows UTF-8 text by at most a factor of three (one byte may become a
  // three-letter expansion); try a modest size first and grow to what ICU asks for.
  std::string out(text.size() + text.size() / 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    icu::ErrorCode status = icu::kZeroError;
    int32_t length = api->ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()),
                                               text.data(), srcLength, &status);
    if (status == icu::kBufferOverflowError) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (icu::failed(status)) return std::string(text);
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::string(text);
}

}  // namespace tintdock::unicode
