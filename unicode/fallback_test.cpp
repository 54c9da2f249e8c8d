// The Unicode helpers built alone, as on a system without ICU: they need no Unicode library, so
// trimming, upper-casing and the grapheme cut are exact there too. This binary links ICU itself
// only to check the trimming sets and the upper-casing table against ICU's character database.
#include <gtest/gtest.h>

#include <string>

#include "unicode/unicode.h"
#include "unicode/utf8_decoder.h"

#if TINTDOCK_TEST_WITH_ICU
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <sstream>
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
  utf8::append(out, c);
  return out;
}

TEST(WithoutIcu, GraphemeCutIsUnaffected) {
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
      {"hello", 3, "hel"},
      {"a\r\nb", 2, "a\r\n"},
      {repeat(eAcute, 3), 6, repeat(eAcute, 3)},
      {family, 5, family},
      // A character of several code points is kept whole.
      {repeat(eAcute, 3), 2, repeat(eAcute, 2)},
      {repeat(eAcute, 3), 3, repeat(eAcute, 3)},
      {family + "x", 1, family},
      {repeat(thumbTone, 150), 100, repeat(thumbTone, 100)},
      {repeat("x", 99) + "\xC3\xA9\xC3\xA9", 100, repeat("x", 99) + "\xC3\xA9"},
      // Each ill-formed sequence counts as one; nothing is read past the end.
      {"\xFF\xFE\xC3\xA9", 2, "\xFF\xFE"},
      {"a\xE2\x82\xC3", 2, "a\xE2\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefixGraphemes(c.text, c.count), c.expected)
        << testing::PrintToString(c.text) << " count " << c.count;
  }
}

TEST(WithoutIcu, UpperCasingIsUnaffected) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"abc-xyz #ff", "ABC-XYZ #FF"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"caf\xC3\xA9", "CAF\xC3\x89"},
      {"#\xEF\xBD\x86\xEF\xBD\x86", "#\xEF\xBC\xA6\xEF\xBC\xA6"},  // full-width f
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

// The upper-casing table is made from the Unicode data files; ICU's full upper-casing in the
// root locale (what the programs used before) is the reference, code point by code point.
std::string icuUpper(const std::u16string& text) {
  char16_t upper[64];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      u_strToUpper(upper, 64, text.data(), static_cast<int32_t>(text.size()), "", &status);
  if (U_FAILURE(status)) return "(ICU failed)";
  char out[256];
  int32_t outLength = 0;
  u_strToUTF8(out, sizeof out, &outLength, upper, length, &status);
  if (U_FAILURE(status)) return "(ICU failed)";
  return std::string(out, static_cast<size_t>(outLength));
}

TEST(WithoutIcu, UpperCasingMatchesIcuForEveryCodePoint) {
  std::ostringstream differences;
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates cannot be written in UTF-8
    std::u16string text;
    if (c < 0x10000) {
      text += static_cast<char16_t>(c);
    } else {
      text += static_cast<char16_t>(U16_LEAD(c));
      text += static_cast<char16_t>(U16_TRAIL(c));
    }
    const std::string ours = toUpper(utf8(c));
    const std::string icu = icuUpper(text);
    if (ours != icu && ++count <= 20) {
      differences << std::hex << " U+" << static_cast<uint32_t>(c) << ": "
                  << testing::PrintToString(ours) << " vs ICU " << testing::PrintToString(icu);
    }
  }
  EXPECT_EQ(count, 0) << differences.str();
}

// Root-locale upper-casing does not depend on the neighbours of a character (Greek accents and
// final sigma, Lithuanian dots and Turkish i are other locales' rules): whole texts too.
TEST(WithoutIcu, UpperCasingMatchesIcuOnWholeTexts) {
  const char* texts[] = {
      "\xE1\xBD\x80\xCE\xB4\xCF\x8C\xCF\x82 \xCF\x8C\xCF\x83\xCE\xBF\xCF\x82",  // ὀδός όσος
      "i\xCC\x87 \xC4\xB1 \xC4\xB0",                     // i + dot above, ı, İ
      "\xE1\xBE\xB3\xCD\x85 \xE1\xBE\xB7 \xE1\xBF\x8C",  // ᾳ, iota subscript, ᾷ, ῌ
      "Stra\xC3\x9F"
      "e, \xEF\xAC\x80, \xC7\xB0 und \xC5\x89 #ff00aa",
  };
  for (const char* text : texts) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    char16_t utf16[128];
    u_strFromUTF8(utf16, 128, &length, text, -1, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << text;
    EXPECT_EQ(toUpper(text), icuUpper(std::u16string(utf16, static_cast<size_t>(length))))
        << testing::PrintToString(std::string(text));
  }
}
#endif

}  // namespace
}  // namespace tintdock::unicode
