// The Unicode helpers built to look for an ICU library that does not exist: what a user gets on
// a system without ICU. Trimming stays exact; the grapheme cut and upper-casing degrade as the
// header says. This binary links ICU itself only to check the trimming sets against ICU's
// character categories.
#include <gtest/gtest.h>

#include <string>

#include "unicode.h"
#include "unicode_loader.h"

#if TINTDOCK_TEST_WITH_ICU
#include <unicode/uchar.h>
#endif

namespace tintdock::unicode {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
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
  return out;
}

TEST(WithoutIcu, TheLibraryIsNotFound) { EXPECT_EQ(icu::api(), nullptr); }

TEST(WithoutIcu, GraphemeCutFallsBackToCodePoints) {
  const std::string eAcute = "e\xCC\x81";  // e + U+0301: one character, two code points
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string thumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  struct Case {
    std::string text;
    size_t count;
    std::string expected;
  };
  const Case cases[] = {
      // Unchanged: ASCII, and texts of at most `count` code points.
      {"hello", 3, "hel"},
      {"a\r\nb", 2, "a\r\n"},
      {repeat(eAcute, 3), 6, repeat(eAcute, 3)},
      {family, 5, family},
      // Cut by code points: never more characters than asked for, possibly fewer, and a
      // character may lose its accent or joined parts.
      {repeat(eAcute, 3), 2, eAcute},
      {repeat(eAcute, 3), 3, eAcute + "e"},
      {family + "x", 1, "\xF0\x9F\x91\xA8"},
      {repeat(thumbTone, 150), 100, repeat(thumbTone, 50)},
      {repeat("x", 99) + "\xC3\xA9\xC3\xA9", 100, repeat("x", 99) + "\xC3\xA9"},
      // Each invalid byte counts as one; nothing is read past the end.
      {"\xFF\xFE\xC3\xA9", 2, "\xFF\xFE"},
      {"a\xE2\x82\xC3", 2, "a\xE2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefixGraphemes(c.text, c.count), c.expected)
        << testing::PrintToString(c.text) << " count " << c.count;
  }
}

TEST(WithoutIcu, UpperCasingCoversAsciiLettersOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"abc-xyz #ff", "ABC-XYZ #FF"},
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},
      {"caf\xC3\xA9", "CAF\xC3\xA9"},
      {"#\xEF\xBD\x86\xEF\xBD\x86", "#\xEF\xBD\x86\xEF\xBD\x86"},  // full-width f stays
      {"bad\xFF", "bad\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUpper(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(WithoutIcu, TrimmingIsUnaffected) {
  EXPECT_EQ(trimWhitespaceAndNewlines("\xE3\x80\x80\xC2\x85name\xE2\x80\xA8\xE2\x80\xA9"), "name");
  EXPECT_EQ(trimWhitespace("\xC2\xA0\tname\xE2\x80\xAF"), "name");
  EXPECT_TRUE(isBlank("\xE1\x9A\x80\xE2\x80\x8A"));  // U+1680, U+200A
  EXPECT_FALSE(isBlank("\xE1\xA0\x8E"));             // U+180E left Zs in Unicode 6.3
  EXPECT_EQ(trimWhitespaceAndNewlines("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is Cf
}

#if TINTDOCK_TEST_WITH_ICU
// The trimming sets are written out as code-point lists; ICU's character database is the
// reference for the categories they stand for.
TEST(WithoutIcu, TrimmingSetsMatchTheUnicodeCategoriesForEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates cannot be written in UTF-8
    const int8_t type = u_charType(static_cast<UChar32>(c));
    const bool zs = type == U_SPACE_SEPARATOR;
    const bool z = zs || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
    const bool newlineSet = z || c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85;
    const std::string text = utf8(c);
    ASSERT_EQ(trimWhitespaceAndNewlines(text).empty(), newlineSet)
        << std::hex << "U+" << static_cast<uint32_t>(c);
    ASSERT_EQ(trimWhitespace(text).empty(), zs || c == 0x09)
        << std::hex << "U+" << static_cast<uint32_t>(c);
  }
}
#endif

}  // namespace
}  // namespace tintdock::unicode
