// Extended grapheme cluster boundaries (the default rules of Unicode 15.0, as ICU 72 ships
// them) on UTF-8 text, from the character table in unicode_grapheme_table.h. Internal to the
// Unicode helpers and their tests; the helpers' own entry point is unicode::prefixGraphemes.
//
// Text is read as ICU reads it through a UTF-8 UText: each ill-formed sequence (a maximal
// subpart: the longest start of a well-formed sequence, or one byte) is one U+FFFD, whose
// class is Other. Boundaries are byte offsets, always at the start of a code point or of an
// ill-formed sequence.
#pragma once

#include <cstddef>
#include <string_view>

#include "unicode/grapheme_table.h"

namespace tintdock::unicode::detail {

// The class of one code point (LV or LVT for a Hangul syllable, never HangulSyllable).
GraphemeClass graphemeClassOf(char32_t c);

// The code point at byte `i` of `text` (i < text.size()) and its length in bytes; U+FFFD for
// an ill-formed sequence, whose length is that of its maximal subpart (1 to 3 bytes).
char32_t decodeOrReplacement(std::string_view text, size_t i, size_t& length);

// The boundaries of `text` in order, after the one at 0.
class GraphemeBreaks {
 public:
  explicit GraphemeBreaks(std::string_view text) : text_(text) {}

  // The next boundary: a byte offset, text.size() for the last one and for every call after.
  size_t next();

 private:
  enum class Emoji : uint8_t { kNone, kPictograph, kPictographZwj };

  std::string_view text_;
  size_t position_ = 0;  // the first byte not yet read
  GraphemeClass previous_ = GraphemeClass::kOther;
  Emoji emoji_ = Emoji::kNone;          // Extended_Pictographic Extend* (ZWJ) just read
  bool oddRegionalIndicators_ = false;  // an odd number of regional indicators just read
};

// The length in bytes of the first `count` extended grapheme clusters of `text`.
size_t graphemePrefixLength(std::string_view text, size_t count);

}  // namespace tintdock::unicode::detail
