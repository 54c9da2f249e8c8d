// The grapheme cut, in a file of its own: only the browser host cuts names, and only a program
// that does links the table of grapheme classes.
#include "unicode/grapheme_break.h"
#include "unicode/unicode.h"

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
  // kept whole without looking at the character table. Each bad byte sequence is read as one
  // U+FFFD of at least one byte, so the byte count bounds the code points even for invalid text.
  if (text.size() <= count) return text;
  if (codePointsAtMost(text, count) && isValidUtf8(text)) return text;
  // Counting starts again from the beginning: the ASCII shortcut above may have stopped inside
  // a cluster.
  return text.substr(0, detail::graphemePrefixLength(text, count));
}

}  // namespace tintdock::unicode
