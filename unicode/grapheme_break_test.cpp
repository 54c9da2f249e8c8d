// The grapheme cluster cut against the Unicode Consortium's own test file and, where the test
// build links ICU, against ICU's character break iterator: the cut the programs made before
// they had a table of their own.
#include "unicode/grapheme_break.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "unicode/unicode.h"
#include "unicode/utf8_decoder.h"

#if TINTDOCK_TEST_WITH_ICU
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <map>
#include <memory>
#endif

namespace tintdock::unicode::detail {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  utf8::append(out, c);
  return out;
}

// Every boundary after the one at 0, as GraphemeBreaks gives them.
std::vector<size_t> boundariesOf(std::string_view text) {
  std::vector<size_t> out;
  GraphemeBreaks breaks(text);
  while (out.empty() || out.back() < text.size()) out.push_back(breaks.next());
  if (text.empty()) out.clear();
  return out;
}

// The cut at every count from 0 to one past the number of boundaries, by graphemePrefixLength
// and by the public prefixGraphemes, against the boundaries `expected`.
void expectCutsAt(std::string_view text, const std::vector<size_t>& expected) {
  for (size_t count = 0; count <= expected.size() + 1; ++count) {
    const size_t end =
        count == 0 ? 0 : (count <= expected.size() ? expected[count - 1] : text.size());
    ASSERT_EQ(graphemePrefixLength(text, count), end)
        << testing::PrintToString(std::string(text)) << " count " << count;
    ASSERT_EQ(prefixGraphemes(text, count).size(), end)
        << testing::PrintToString(std::string(text)) << " count " << count;
  }
}

TEST(GraphemeBreak, EveryLineOfTheUnicodeTestFile) {
  std::ifstream file(TINTDOCK_GRAPHEME_BREAK_TEST);
  ASSERT_TRUE(file) << TINTDOCK_GRAPHEME_BREAK_TEST;
  std::string line;
  size_t cases = 0;
  while (std::getline(file, line)) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // "÷ 0020 × 0308 ÷": code points in hexadecimal between break (÷) and no-break (×) marks.
    std::istringstream words(line);
    std::string word;
    std::string text;
    std::vector<size_t> expected;
    while (words >> word) {
      if (word == "\xC3\xB7") {  // ÷
        if (!text.empty()) expected.push_back(text.size());
      } else if (word != "\xC3\x97") {  // ×
        text += utf8(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
      }
    }
    ++cases;
    ASSERT_EQ(boundariesOf(text), expected) << line;
    expectCutsAt(text, expected);
  }
  EXPECT_GT(cases, 600u);  // the whole file was read
}

TEST(GraphemeBreak, IllFormedSequencesAreOneReplacementCharacterEach) {
  struct Case {
    std::string bytes;
    std::vector<size_t> lengths;  // of each code point or ill-formed sequence, in order
  };
  const Case cases[] = {
      {"\xC3\xA9\xF0\x9F\x91\x8D", {2, 4}},
      {"\xE2\x82", {2}},                   // truncated at the end
      {"\xE2\x82\xC3", {2, 1}},            // truncated, then a lead byte alone
      {"\xF0\x9F\x91x", {3, 1}},           // three of four bytes
      {"\xED\xA0\x80", {1, 1, 1}},         // a surrogate: the lead byte fits no sequence
      {"\xE0\x80\x80", {1, 1, 1}},         // overlong
      {"\xF0\x8F\xBF\xBF", {1, 1, 1, 1}},  // overlong
      {"\xF4\x90\x80\x80", {1, 1, 1, 1}},  // above U+10FFFF
      {"\xC0\xAF\xC1\xBF", {1, 1, 1, 1}},  // C0 and C1 never start a sequence
      {"\xF5\x80\xFF", {1, 1, 1}},
      {"\x80\xBF", {1, 1}},  // continuation bytes alone
  };
  for (const Case& c : cases) {
    std::vector<size_t> lengths;
    for (size_t i = 0; i < c.bytes.size();) {
      size_t length = 0;
      const char32_t decoded = decodeOrReplacement(c.bytes, i, length);
      if (!isValidUtf8(c.bytes.substr(i, length))) {
        EXPECT_EQ(decoded, 0xFFFDu);
      }
      lengths.push_back(length);
      i += length;
    }
    EXPECT_EQ(lengths, c.lengths) << testing::PrintToString(c.bytes);
  }
  // Nothing after the end of the text is read, even where the bytes there would complete it.
  const std::string_view euro = "\xE2\x82\xAC";
  size_t length = 0;
  EXPECT_EQ(decodeOrReplacement(euro.substr(0, 2), 0, length), 0xFFFDu);
  EXPECT_EQ(length, 2u);
}

TEST(GraphemeBreak, Cuts) {
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string flagFr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  const std::string acute = "\xCC\x81";  // U+0301, a combining mark
  struct Case {
    std::string text;
    std::vector<size_t> boundaries;
  };
  const Case cases[] = {
      {"", {}},
      {"a\r\nb", {1, 3, 4}},
      {family + "x", {18, 19}},
      {family + acute + "\xE2\x80\x8D" + family, {41}},     // pictograph, marks, ZWJ, pictograph
      {"a\xE2\x80\x8D" + family, {4, 22}},                  // a letter and ZWJ: no join
      {flagFr + flagFr + "\xF0\x9F\x87\xAB", {8, 16, 20}},  // flags in pairs, one left over
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8\xEA\xB0\x80", {9, 12}},  // L V T, then LV
      {utf8(0x0600) + "a" + utf8(0x0903), {6}},  // Prepend, a letter and a spacing mark
      // An ill-formed sequence is a base like any letter: the mark joins it.
      {"e\xE2\x82" + acute + "x", {1, 5, 6}},
      {"\xFF\xFE", {1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boundariesOf(c.text), c.boundaries) << testing::PrintToString(c.text);
    expectCutsAt(c.text, c.boundaries);
  }
}

#if TINTDOCK_TEST_WITH_ICU

struct UTextCloser {
  void operator()(UText* t) const { utext_close(t); }
};
struct BreakIteratorCloser {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// ICU's boundaries after 0, read through a UTF-8 UText as the programs did.
std::vector<size_t> icuBoundaries(std::string_view text) {
  static std::unique_ptr<UBreakIterator, BreakIteratorCloser> breaks = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> b(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    EXPECT_TRUE(U_SUCCESS(status));
    return b;
  }();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  ubrk_setUText(breaks.get(), utext.get(), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::vector<size_t> out;
  ubrk_first(breaks.get());
  for (int32_t b = ubrk_next(breaks.get()); b != UBRK_DONE; b = ubrk_next(breaks.get())) {
    out.push_back(static_cast<size_t>(b));
  }
  return out;
}

void expectAsIcu(std::string_view text) {
  const std::vector<size_t> expected = icuBoundaries(text);
  ASSERT_EQ(boundariesOf(text), expected) << testing::PrintToString(std::string(text));
  expectCutsAt(text, expected);
}

// The class ICU gives a code point, in the table's terms.
GraphemeClass icuClassOf(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC)) {
    return GraphemeClass::kExtendedPictographic;
  }
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_OTHER:
      return GraphemeClass::kOther;
    case U_GCB_CONTROL:
      return GraphemeClass::kControl;
    case U_GCB_CR:
      return GraphemeClass::kCR;
    case U_GCB_LF:
      return GraphemeClass::kLF;
    case U_GCB_EXTEND:
      return GraphemeClass::kExtend;
    case U_GCB_ZWJ:
      return GraphemeClass::kZWJ;
    case U_GCB_REGIONAL_INDICATOR:
      return GraphemeClass::kRegionalIndicator;
    case U_GCB_PREPEND:
      return GraphemeClass::kPrepend;
    case U_GCB_SPACING_MARK:
      return GraphemeClass::kSpacingMark;
    case U_GCB_L:
      return GraphemeClass::kL;
    case U_GCB_V:
      return GraphemeClass::kV;
    case U_GCB_T:
      return GraphemeClass::kT;
    case U_GCB_LV:
      return GraphemeClass::kLV;
    case U_GCB_LVT:
      return GraphemeClass::kLVT;
    default:
      return GraphemeClass::kHangulSyllable;  // a value the table does not know
  }
}

TEST(GraphemeBreakAsIcu, ClassOfEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(graphemeClassOf(c), icuClassOf(c)) << std::hex << "U+" << uint32_t(c);
  }
}

// Texts that ICU reads as ill-formed, each one U+FFFD or several.
const char* const kIllFormed[] = {"\xFF",         "\x80",     "\xE2\x82",         "\xF0\x9F\x91",
                                  "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xE0\x9F\x80"};

// Two code points of each class, by ICU's properties (the first and the last of the class),
// and the ill-formed texts.
std::vector<std::string> representatives() {
  std::map<GraphemeClass, std::pair<char32_t, char32_t>> firstAndLast;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // not to be written in UTF-8
    auto [it, inserted] = firstAndLast.try_emplace(icuClassOf(c), c, c);
    it->second.second = c;
  }
  std::vector<std::string> out;
  for (const auto& [cls, points] : firstAndLast) {
    out.push_back(utf8(points.first));
    if (points.second != points.first) out.push_back(utf8(points.second));
  }
  out.insert(out.end(), std::begin(kIllFormed), std::end(kIllFormed));
  return out;
}

TEST(GraphemeBreakAsIcu, EveryPairAndTripleOfClasses) {
  const std::vector<std::string> reps = representatives();
  for (const std::string& a : reps) {
    for (const std::string& b : reps) {
      expectAsIcu(a + b);
      for (const std::string& c : reps) expectAsIcu(a + b + c);
    }
  }
}

TEST(GraphemeBreakAsIcu, RandomTextsMixingClasses) {
  std::vector<std::string> pieces = representatives();
  const char32_t points[] = {'a',     ' ',     '\r',    '\n',    '\t',    0x00AD, 0x0301,  0x200D,
                             0xFE0F,  0x1F3FD, 0x1F468, 0x1F469, 0x1F467, 0x2764, 0x1F600, 0x1F1E6,
                             0x1F1EB, 0x1F1F7, 0x1100,  0x1161,  0x11A8,  0xAC00, 0xAC01,  0xD7A3,
                             0x0600,  0x0903,  0x0E33,  0x0915,  0x094D,  0x0937, 0xFFFD,  0xE0061,
                             0x1F3F4, 0xE007F, 0x00E9,  0x3042};
  for (char32_t c : points) pieces.push_back(utf8(c));
  pieces.push_back(
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // family
  pieces.push_back("\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88");     // rainbow flag
  std::mt19937 random(20261217);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 30);
  for (int n = 0; n < 5000; ++n) {
    std::string text;
    for (int k = length(random); k > 0; --k) text += pieces[pick(random)];
    expectAsIcu(text);
  }
}

#endif  // TINTDOCK_TEST_WITH_ICU

}  // namespace
}  // namespace tintdock::unicode::detail
