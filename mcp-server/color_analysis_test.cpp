#include "mcp-server/color_analysis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/tree.h"
#include "mcp-server/tools.h"
#include "testing/color_analysis_reference.h"

namespace tintdock::mcp {
namespace {

using Json = tintdock::json::Json;
using Strings = std::vector<std::string>;

double ratio(std::string_view a, std::string_view b) {
  return contrastRatio(relativeLuminance(a).value(), relativeLuminance(b).value());
}

TEST(ContrastRatio, KnownPairsNearTheThresholds) {
  struct Case {
    const char* fg;
    const char* bg;
    double expected;
  } cases[] = {
      {"#FFFFFF", "#000000", 21.0},  {"#000000", "#FFFFFF", 21.0}, {"#777777", "#000000", 4.69},
      {"#777777", "#FFFFFF", 4.48},  {"#767676", "#FFFFFF", 4.54}, {"#FF0000", "#000000", 5.25},
      {"#FF0000", "#FFFFFF", 3.998}, {"#949494", "#FFFFFF", 3.03}, {"#959595", "#FFFFFF", 2.995},
      {"#123456", "#123456", 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ratio(c.fg, c.bg), c.expected, 0.005) << c.fg << " on " << c.bg;
  }
}

TEST(RelativeLuminance, LinearisationBranches) {
  // 10/255 = 0.0392 is below the threshold: the linear branch, exactly c / 12.92.
  double c = 10 / 255.0;
  EXPECT_DOUBLE_EQ(relativeLuminance("#0A0A0A").value(), c / 12.92);
  // 11/255 = 0.0431 is above it: the power branch.
  double d = std::pow((11 / 255.0 + 0.055) / 1.055, 2.4);
  EXPECT_DOUBLE_EQ(relativeLuminance("#0B0B0B").value(), d);
  EXPECT_DOUBLE_EQ(relativeLuminance("#FF0000").value(), 0.2126);
  EXPECT_DOUBLE_EQ(relativeLuminance("#00ff00").value(), 0.7152);
}

TEST(HexReaders, AcceptedAndRefusedTexts) {
  struct Case {
    const char* text;
    bool hasLuminance;
    std::optional<std::array<int, 3>> rgb;
  } cases[] = {
      {"#abc123", true, std::array{171, 193, 35}},
      {"ABC123", true, std::array{171, 193, 35}},
      {"#FF0000", true, std::array{255, 0, 0}},
      {" #FF0000", true, std::array{255, 0, 0}},
      {"\t#FF0000 ", true, std::array{255, 0, 0}},
      {"\u3000#FF0000\u00A0", true, std::array{255, 0, 0}},  // Unicode space separators
      {"#FF0000\n", true, std::nullopt},  // line breaks: luminance trims them, RGB not
      {"\r\n#FF0000", true, std::nullopt},
      {"#FF0000\u2028", true, std::nullopt},  // line separator
      {"#FFF", false, std::nullopt},
      {"#12345G", false, std::nullopt},
      {"#FFFFFFFF", false, std::nullopt},
      {"##FFFFFF", false, std::nullopt},
      {"", false, std::nullopt},
      {"#", false, std::nullopt},
      {"# FF0000", false, std::nullopt},
      {"#\uFF26F0000", false, std::nullopt},  // a full-width F is no hex digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relativeLuminance(c.text).has_value(), c.hasLuminance) << c.text;
    EXPECT_EQ(rgbValues(c.text), c.rgb) << c.text;
  }
}

TEST(NormalizedHex, UpperCasesOnlyWithFullCaseMapping) {
  EXPECT_EQ(normalizedHex("#abc123"), "#ABC123");
  EXPECT_EQ(normalizedHex(" #ff0000"), " #FF0000");  // not trimmed
  EXPECT_EQ(normalizedHex("abc123"), "ABC123");      // no "#" added
  EXPECT_EQ(normalizedHex("##fff"), "##FFF");
  EXPECT_EQ(normalizedHex("stra\u00DFe"), "STRASSE");
}

TEST(CandidateBackgrounds, PaletteOrderThenWhiteAndBlackEachOnce) {
  struct Case {
    const char* hex;
    Strings palette;
    Strings expected;
  } cases[] = {
      {"#112233", {"#112233", "#FFFFFF", "#445566"}, {"#FFFFFF", "#445566", "#000000"}},
      {"#FFFFFF", {"#FFFFFF"}, {"#000000"}},
      {"#000000", {"#000000", "#FFFFFF"}, {"#FFFFFF"}},
      {"#111111", {"#111111", "#222222", "#222222", "#111111"}, {"#222222", "#FFFFFF", "#000000"}},
      {"ABC123", {"#ABC123", "ABC123"}, {"#ABC123", "#FFFFFF", "#000000"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidateBackgrounds(c.hex, c.palette), c.expected) << c.hex;
  }
}

struct Classified {
  Strings readable;
  Strings hard;
};

// The entry of `color` in the report of a palette whose colours have the normalised hexes
// `paletteHexes` (palette order, repeats included), as the tools write it: the colour stands
// where its hex first occurs there, or after them all.
Json entryInPaletteReport(const PaletteColor& color, const Strings& paletteHexes) {
  Palette palette{"P", "Palette", {}};
  for (const auto& hex : paletteHexes) palette.colors.push_back({"other", "Other", hex});
  const std::string own = normalizedHex(color.hex);
  size_t index = 0;
  while (index < paletteHexes.size() && paletteHexes[index] != own) ++index;
  if (index == palette.colors.size()) {
    palette.colors.push_back(color);
  } else {
    palette.colors[index] = color;
  }
  std::string text;
  writePaletteReport(text, palette, false);
  return Json::parse(text)["colors"][index];
}

Classified classify(std::string_view hex, const Strings& palette) {
  Json entry = entryInPaletteReport(PaletteColor{"id", "name", std::string(hex)}, palette);
  return {entry["readableAsTextOn"].get<Strings>(), entry["hardToReadOn"].get<Strings>()};
}

TEST(ColorReport, ClassifiesByTheTwoThresholds) {
  struct Case {
    const char* hex;
    Strings palette;
    Strings readable;
    Strings hard;
  } cases[] = {
      // 4.69 on black: readable; 4.48 on white: neither list.
      {"#777777", {"#777777"}, {"#000000"}, {}},
      // 4.54 on white: readable; 4.63 on black: readable.
      {"#767676", {"#767676"}, {"#FFFFFF", "#000000"}, {}},
      // 5.25 on black; 3.998 on white is in neither list.
      {"#FF0000", {"#FF0000"}, {"#000000"}, {}},
      // 3.03 on white: neither; 2.995: hard to read.
      {"#949494", {"#949494"}, {"#000000"}, {}},
      {"#959595", {"#959595"}, {"#000000"}, {"#FFFFFF"}},
      // A colour without a luminance has every candidate in the hard list...
      {"#FFF", {"#FFF", "#123456"}, {}, {"#123456", "#FFFFFF", "#000000"}},
      // ...and lands in the hard list of the others.
      {"#000000", {"#000000", "#FFF"}, {"#FFFFFF"}, {"#FFF"}},
      // Same hex twice: not its own candidate; a third colour lists it once.
      {"#FFFFFF", {"#FFFFFF", "#FFFFFF", "#000000"}, {"#000000"}, {}},
      {"#777777", {"#FFFFFF", "#777777", "#FFFFFF"}, {"#000000"}, {}},
  };
  for (const auto& c : cases) {
    auto got = classify(c.hex, c.palette);
    EXPECT_EQ(got.readable, c.readable) << c.hex;
    EXPECT_EQ(got.hard, c.hard) << c.hex;
  }
}

TEST(ColorReport, EntryMembers) {
  Json entry = entryInPaletteReport(PaletteColor{"C1", "Lime", "#abc123"}, {"#ABC123", "ABC123"});
  EXPECT_EQ(entry, Json::parse(R"({"id": "C1", "name": "Lime", "hex": "#ABC123",
      "rgb": [171, 193, 35], "readableAsTextOn": ["#000000"],
      "hardToReadOn": ["ABC123", "#FFFFFF"]})"));

  // A leading space stays in "hex" but the colour still has values.
  entry = entryInPaletteReport(PaletteColor{"C2", "Red", " #ff0000"}, {" #FF0000"});
  EXPECT_EQ(entry["hex"], " #FF0000");
  EXPECT_EQ(entry["rgb"], Json::array({255, 0, 0}));
  EXPECT_EQ(entry["readableAsTextOn"], Json::array({"#000000"}));

  // Without RGB values the member is absent, not null.
  entry = entryInPaletteReport(PaletteColor{"C3", "Short", "#fff"}, {"#FFF"});
  EXPECT_FALSE(entry.contains("rgb"));
  EXPECT_EQ(entry["hardToReadOn"], Json::array({"#FFFFFF", "#000000"}));

  // A trailing line break: a luminance, but no RGB values.
  entry = entryInPaletteReport(PaletteColor{"C4", "Break", "#000000\n"}, {"#000000\n"});
  EXPECT_FALSE(entry.contains("rgb"));
  EXPECT_EQ(entry["readableAsTextOn"], Json::array({"#FFFFFF"}));
  EXPECT_EQ(entry["hardToReadOn"], Json::array({"#000000"}));
}

}  // namespace
}  // namespace tintdock::mcp
