#include "unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

TEST(Utf8, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string("nul\0inside", 10), true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBF\xBF", true},       // U+FFFF is a noncharacter but valid
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},    // stray continuation
      {"ok\xC3", false},  // truncated at the end
      {"\xE2\x82", false},
      {"\xE2\x28\xA1", false},  // bad continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, EncoderWritesTheShortestFormAtEachBoundary) {
  struct Case {
    char32_t codePoint;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    char bytes[utf8::kMaxSequence];
    const char* end = utf8::put(bytes, c.codePoint);
    const uint32_t shown = c.codePoint;
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(end - bytes)), c.bytes) << std::hex << shown;
    EXPECT_EQ(utf8(c.codePoint), c.bytes) << std::hex << shown;
  }
}

TEST(Utf8, EncoderAndDecoderAgreeOnEveryScalarValue) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = utf8(c);
    const utf8::Decoded d = utf8::decode(text, 0);
    ASSERT_EQ(d.codePoint, c) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(d.length, text.size()) << std::hex << static_cast<uint32_t>(c);
  }
}
TEST(Trim, WhitespaceAndNewlines) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Brand", "Brand"},
      {"  Brand  ", "Brand"},
      {" \t\n\r\v\fBrand\r\n", "Brand"},
      {"  two  words ", "two  words"},
      {"    ", ""},
      {"\xC2\x85name\xC2\x85", "name"},                                  // U+0085 NEL
      {"\xC2\xA0name\xC2\xA0", "name"},                                  // U+00A0 NBSP is Zs
      {"\xE3\x80\x80name\xE3\x80\x80", "name"},                          // U+3000 ideographic space
      {"\xE2\x80\xA8name\xE2\x80\xA9", "name"},                          // U+2028 Zl, U+2029 Zp
      {"\xE2\x80\x83name\xE2\x80\xAF", "name"},                          // U+2003 em space, U+202F
      {"\xE2\x80\x8Bname\xE2\x80\x8B", "\xE2\x80\x8Bname\xE2\x80\x8B"},  // U+200B is Cf
      {"\xEF\xBB\xBFname", "\xEF\xBB\xBFname"},                          // U+FEFF is Cf
      {"\x1F"
       "name",
       "\x1F"
       "name"},  // other controls stay
      {" caf\xC3\xA9 ", "caf\xC3\xA9"},
      {" \xFF ", "\xFF"},  // invalid bytes are not space
      {" \xC2", "\xC2"},
      {"\xC2\xA0\xA0", "\xA0"},  // NBSP then a stray continuation
      {"\xE3\x80\x80\xC2\x85name\xE2\x80\xA8\xE2\x80\xA9", "name"},  // Zs, NEL, Zl, Zp mixed
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                            // U+200B (Cf) leading alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(Trim, WhitespaceOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {" \tx\t ", "x"},
      {"\nx\n", "\nx\n"},  // newlines are not in this set
      {"\rx\v", "\rx\v"},
      {"\xC2\x85x", "\xC2\x85x"},
      {"\xE2\x80\xA8x", "\xE2\x80\xA8x"},  // Zl is not Zs
      {"\xC2\xA0x\xE3\x80\x80", "x"},
      {"\t \xE2\x80\x8B", "\xE2\x80\x8B"},
      {"\xC2\xA0\tname\xE2\x80\xAF", "name"},  // NBSP, tab, U+202F
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimWhitespace(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(Trim, IsBlank) {
  struct Case {
    std::string text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {" ", true},
      {" \t \t", true},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\x82", true},
      {"\n", false},
      {" \r", false},
      {"\xE2\x80\xA8", false},
      {"\xE2\x80\x8B", false},
      {" x ", false},
      {"\xFF", false},
      {"\xE1\x9A\x80\xE2\x80\x8A", true},  // U+1680, U+200A
      {"\xE1\xA0\x8E", false},             // U+180E left Zs in Unicode 6.3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isBlank(c.text), c.blank) << testing::PrintToString(c.text);
  }
}

TEST(Graphemes, Prefix) {
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string france = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  const std::string germany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  const std::string thumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";   // with skin-tone modifier
  const std::string eAcute = "e\xCC\x81";                             // e + U+0301
  const std::string hangul = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";  // one syllable in jamo
  struct Case {
    std::string text;
    size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"hello", 3, "hel"},
      {"hello", 5, "hello"},
      {"hello", 50, "hello"},
      {"hello", 0, ""},
      {"", 3, ""},
      {"a\r\nb", 2, "a\r\n"},
      {"\r\n\r\n", 1, "\r\n"},
      {"\n\r", 1, "\n"},
      {"ab\r", 3, "ab\r"},
      {eAcute + "x", 1, eAcute},
      {"abc\xCC\x81z", 3, "abc\xCC\x81"},  // a combining mark joins the ASCII letter
      {"abc\xCC\x81", 2, "ab"},
      {family + "x", 1, family},
      {family, 5, family},
      {france + germany, 1, france},
      {france + germany, 2, france + germany},
      {thumbTone + thumbTone, 1, thumbTone},
      {hangul + "x", 1, hangul},
      {"\xF0\x9F\x98\x80", 0, ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefixGraphemes(c.text, c.count), c.expected)
        << testing::PrintToString(c.text) << " count " << c.count;
  }
}

TEST(Graphemes, NameCutToHundredCharacters) {
  const std::string thumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  EXPECT_EQ(prefixGraphemes(repeat(thumbTone, 150), 100), repeat(thumbTone, 100));
  EXPECT_EQ(prefixGraphemes(repeat("x", 150), 100), repeat("x", 100));
  EXPECT_EQ(prefixGraphemes(repeat("x", 99) + "\xC3\xA9\xC3\xA9", 100),
            repeat("x", 99) + "\xC3\xA9");
}

TEST(Graphemes, TextOfExactlyCountCodePointsIsKeptWhole) {
  // At the boundary: `count` code points are kept whole; one more may need cutting, and a
  // joining mark makes several code points one character.
  const std::string e = "\xC3\xA9";
  const std::string eAcute = "e\xCC\x81";
  struct Case {
    std::string text;
    size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {repeat(e, 5), 5, repeat(e, 5)},
      {repeat(e, 6), 5, repeat(e, 5)},
      {repeat(eAcute, 3), 6, repeat(eAcute, 3)},  // 6 code points, 3 characters
      {repeat(eAcute, 3), 5, repeat(eAcute, 3)},  // 6 code points, still only 3 characters
      {repeat(eAcute, 3), 2, repeat(eAcute, 2)},
      {"\xFF\xFE" + e, 2, "\xFF\xFE"},  // bad bytes count one each, as ICU reads them
      {repeat(eAcute, 3), 3, repeat(eAcute, 3)},
      {"a\xE2\x82\xC3", 2, "a\xE2\x82"},  // nothing is read past the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefixGraphemes(c.text, c.count), c.expected)
        << testing::PrintToString(c.text) << " count " << c.count;
  }
}

TEST(Graphemes, InvalidUtf8DoesNotOverrun) {
  const std::string text = "a\xFF\xC3";
  std::string_view p = prefixGraphemes(text, 10);
  EXPECT_EQ(p, text);
  EXPECT_LE(prefixGraphemes(text, 2).size(), text.size());
}

TEST(Graphemes, SeveralThreadsAtOnce) {
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string text = repeat(family + "e\xCC\x81", 50);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (prefixGraphemes(text, 20) != repeat(family + "e\xCC\x81", 10)) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Case, ToUpper) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"abc-xyz 09_#ff", "ABC-XYZ 09_#FF"},
      {"abc-xyz #ff", "ABC-XYZ #FF"},
      {"#\xEF\xBD\x86\xEF\xBD\x86", "#\xEF\xBC\xA6\xEF\xBC\xA6"},  // full-width f
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},  // ß -> SS
      {"\xEF\xAC\x81"
       "le",
       "FILE"},  // ﬁ ligature -> FI
      {"caf\xC3\xA9", "CAF\xC3\x89"},
      {"i", "I"},                                // root locale: no dotted capital I
      {"\xC5\x89", "\xCA\xBCN"},                 // ŉ grows: U+02BC N
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},  // ΐ -> three code points
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 OK"},
      {"\xC7\xB0", "J\xCC\x8C"},                     // ǰ -> J + combining caron
      {"\xEF\xAC\x80", "FF"},                        // ﬀ ligature
      {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},          // ᾳ: iota subscript becomes capital iota
      {"\xE1\xBE\xBC", "\xCE\x91\xCE\x99"},          // ᾼ (title case) too
      {"\xE1\xBE\x80", "\xE1\xBC\x88\xCE\x99"},      // ᾀ -> Ἀ Ι
      {"\xE1\xBE\xB7", "\xCE\x91\xCD\x82\xCE\x99"},  // ᾷ -> three code points
      {"\xCD\x85", "\xCE\x99"},                      // the combining iota subscript alone
      {"\xC3\xBF\xC4\x81\xC4\x80", "\xC5\xB8\xC4\x80\xC4\x80"},  // ÿ->Ÿ, ā->Ā, Ā stays
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},                  // Deseret, above U+FFFF
      {"\xF0\x9E\xA4\xA2", "\xF0\x9E\xA4\x80"},                  // Adlam, the last cased block
      {"Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln: \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5 #ffaa00",
       "GR\xC3\x9CSSE AUS K\xC3\x96LN: \xCE\x9A\xCE\x8C\xCE\xA3\xCE\x9C\xCE\x95 #FFAA00"},
      {"bad\xFF", "bad\xFF"},            // invalid: unchanged
      {"\xC3\xA9\xC3", "\xC3\xA9\xC3"},  // truncated at the end: unchanged, é too
      {"\xED\xA0\x80x", "\xED\xA0\x80x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUpper(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(Case, ToUpperGrowsPastFirstGuess) {
  // Each two-byte ΐ becomes six bytes: the output is three times the input.
  EXPECT_EQ(toUpper(repeat("\xCE\x90", 1000)), repeat("\xCE\x99\xCC\x88\xCC\x81", 1000));
}

#if TINTDOCK_TEST_WITH_ICU
// The trimming sets are written out as code-point lists; ICU's character database is the
// reference for the categories they stand for.
TEST(Trim, SetsMatchTheUnicodeCategoriesForEveryCodePoint) {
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

TEST(Case, ToUpperMatchesIcuForEveryCodePoint) {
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
TEST(Case, ToUpperMatchesIcuOnWholeTexts) {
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
