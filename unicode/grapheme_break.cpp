#include "unicode/grapheme_break.h"

#include <algorithm>
#include <iterator>

#include "unicode/utf8_decoder.h"

namespace tintdock::unicode::detail {

namespace {

using C = GraphemeClass;

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulTrailingCount = 28;

constexpr uint32_t bit(C c) { return 1u << static_cast<uint32_t>(c); }
constexpr bool in(C c, uint32_t set) { return (bit(c) & set) != 0; }

constexpr uint32_t kControls = bit(C::kControl) | bit(C::kCR) | bit(C::kLF);

// The ASCII classes: CR, LF, the other C0 controls and DEL are controls; the rest is Other.
C asciiClass(unsigned char c) {
  if (c == '\r') return C::kCR;
  if (c == '\n') return C::kLF;
  return (c < 0x20 || c == 0x7F) ? C::kControl : C::kOther;
}

// Whether there is a boundary between the code point just read (`previous`, with the state
// of what came before it) and the next one, of class `next`.
bool isBoundary(C previous, C next, bool afterPictographZwj, bool oddRegionalIndicators) {
  if (previous == C::kCR && next == C::kLF) return false;  // CR LF is one character
  if (in(previous, kControls) || in(next, kControls)) return true;
  // Hangul syllable sequences.
  if (previous == C::kL && in(next, bit(C::kL) | bit(C::kV) | bit(C::kLV) | bit(C::kLVT))) {
    return false;
  }
  if (in(previous, bit(C::kLV) | bit(C::kV)) && in(next, bit(C::kV) | bit(C::kT))) return false;
  if (in(previous, bit(C::kLVT) | bit(C::kT)) && next == C::kT) return false;
  // Marks and joiners stay with what they follow; prepended marks with what follows them.
  if (in(next, bit(C::kExtend) | bit(C::kZWJ) | bit(C::kSpacingMark))) return false;
  if (previous == C::kPrepend) return false;
  // Emoji joined by ZWJ, and flags: regional indicators in pairs.
  if (afterPictographZwj && next == C::kExtendedPictographic) return false;
  if (oddRegionalIndicators && previous == C::kRegionalIndicator && next == C::kRegionalIndicator) {
    return false;
  }
  return true;
}

C classAt(std::string_view text, size_t i, size_t& length) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    length = 1;
    return asciiClass(c);
  }
  return graphemeClassOf(decodeOrReplacement(text, i, length));
}

}  // namespace

GraphemeClass graphemeClassOf(char32_t c) {
  if (c < 0x80) return asciiClass(static_cast<unsigned char>(c));
  // The last run that starts at or before c.
  const uint32_t key = (static_cast<uint32_t>(c) << 8) | 0xFF;
  const uint32_t* run = std::upper_bound(std::begin(kGraphemeRuns), std::end(kGraphemeRuns), key);
  const auto found = static_cast<C>(*(run - 1) & 0xFF);
  if (found != C::kHangulSyllable) return found;
  return (c - kHangulFirst) % kHangulTrailingCount == 0 ? C::kLV : C::kLVT;
}

char32_t decodeOrReplacement(std::string_view text, size_t i, size_t& length) {
  const utf8::Decoded d = utf8::decode(text, i);
  length = d.length;
  return d.codePoint == utf8::kInvalid ? kReplacement : d.codePoint;
}

size_t GraphemeBreaks::next() {
  const size_t size = text_.size();
  if (position_ >= size) return size;
  size_t length = 0;
  if (position_ == 0) {
    previous_ = classAt(text_, 0, length);
    position_ = length;
    emoji_ = previous_ == C::kExtendedPictographic ? Emoji::kPictograph : Emoji::kNone;
    oddRegionalIndicators_ = previous_ == C::kRegionalIndicator;
  }
  while (position_ < size) {
    const C next = classAt(text_, position_, length);
    const bool boundary =
        isBoundary(previous_, next, emoji_ == Emoji::kPictographZwj, oddRegionalIndicators_);
    if (next == C::kExtendedPictographic) {
      emoji_ = Emoji::kPictograph;
    } else if (emoji_ == Emoji::kPictograph && next == C::kExtend) {
      // Extend after a pictograph keeps it joinable.
    } else if (emoji_ == Emoji::kPictograph && next == C::kZWJ) {
      emoji_ = Emoji::kPictographZwj;
    } else {
      emoji_ = Emoji::kNone;
    }
    oddRegionalIndicators_ = next == C::kRegionalIndicator && !oddRegionalIndicators_;
    previous_ = next;
    const size_t at = position_;
    position_ += length;
    if (boundary) return at;
  }
  return size;
}

size_t graphemePrefixLength(std::string_view text, size_t count) {
  GraphemeBreaks breaks(text);
  size_t end = 0;
  for (size_t n = 0; n < count && end < text.size(); ++n) end = breaks.next();
  return end;
}

}  // namespace tintdock::unicode::detail
