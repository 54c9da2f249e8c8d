// Readability guidance for the colours of a palette: normalised hex text, RGB values, and the
// backgrounds (the palette's other colours, then white and black) on which each colour is
// readable as text, judged by the WCAG 2.0 relative luminance and contrast ratio. Pure
// functions; nothing is cached between reports, and within one report each distinct hex text
// is read and its luminance computed once.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_util.h"
#include "palette_reader.h"
#include "pretty_writer.h"

namespace tintdock::mcp {

inline constexpr double kReadableRatio = 4.5;    // at or above: readable as text
inline constexpr double kHardToReadRatio = 3.0;  // below: hard to read
inline constexpr std::string_view kWhite = "#FFFFFF";
inline constexpr std::string_view kBlack = "#000000";

// The hex text upper-cased with full Unicode case mapping; not trimmed, "#" left as it is.
std::string normalizedHex(std::string_view hex);

// WCAG 2.0 relative luminance (0 to 1) of "#RRGGBB" or "RRGGBB", digits in either case, after
// removing white space and line breaks at both ends. Nothing for any other text.
std::optional<double> relativeLuminance(std::string_view hex);

// (lighter + 0.05) / (darker + 0.05): 1 for equal luminances, 21 for black on white.
double contrastRatio(double l1, double l2);

// Red, green and blue of "#RRGGBB" or "RRGGBB" after removing white space (but not line
// breaks) at both ends. Nothing for any other text.
std::optional<std::array<int, 3>> rgbValues(std::string_view hex);

// What every entry of one palette's report needs, computed once per report: each colour's
// normalised hex and, for each distinct hex, its luminance.
struct PaletteAnalysis {
  struct Background {
    std::string hex;                  // normalised
    std::optional<double> luminance;  // nothing when the text is not a six-digit colour
    std::string quoted;               // hex as a JSON string, written once for every list
  };
  // The palette's distinct hexes in order of first occurrence, then white and then black
  // unless the palette holds them already. A colour's candidate backgrounds are exactly these
  // minus the colour's own hex.
  std::vector<Background> backgrounds;
  // Index into backgrounds of each colour's hex, in palette order.
  std::vector<size_t> colorBackground;
};

// The analysis of a palette whose colours have the normalised hexes `paletteHexes` (palette
// order, repeats included).
PaletteAnalysis analysePalette(const std::vector<std::string>& paletteHexes);

// The candidate backgrounds of a colour whose normalised hex is `hex`: the palette's hexes,
// then white and black, each once, never the colour's own hex.
std::vector<std::string> candidateBackgrounds(std::string_view hex,
                                              const std::vector<std::string>& paletteHexes);

// Writes the entry of a colour whose normalised hex is analysis.backgrounds[self].hex, members
// in ascending name order.
void writeColorReport(PrettyWriter& writer, const PaletteColor& color,
                      const PaletteAnalysis& analysis, size_t self);

// The colour's entry: "id", "name", "hex" (normalised), "rgb" (absent without RGB values),
// "readableAsTextOn" and "hardToReadOn". `paletteHexes` holds the normalised hex of every
// colour of the palette in palette order, repeats included. The tree of what writeColorReport
// writes, for callers that want to look at one entry.
tintdock::json::Json colorReport(const PaletteColor& color,
                                 const std::vector<std::string>& paletteHexes);

}  // namespace tintdock::mcp
