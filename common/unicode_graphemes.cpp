// The grapheme cut: the only Unicode helper that needs the system's ICU, kept in a file of its
// own so that a program that never cuts names links neither the loader nor dlopen.
#include <memory>

#include "unicode.h"
#include "unicode_loader.h"
#include "unicode_utf8.h"

namespace tintdock::unicode {

namespace {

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
    utf8::decodeAt(text, end, length);
    end += length;
  }
  return text.substr(0, end);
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

}  // namespace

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

}  // namespace tintdock::unicode
