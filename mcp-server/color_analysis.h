// Readability guidance for the colours of a palette: normalised hex text, RGB values, and the
// backgrounds (the palette's other colours, then white and black) on which each colour is
// readable as text, judged by the WCAG 2.0 relative luminance and contrast ratio. Pure
// functions; nothing is cached between reports, and within one report each distinct hex text
// is read and its luminance computed once.
//
// Every pair of compared colours costs an item in a list, so the pair analysis takes only the
// first colours of a palette: at most kMaxComparedColors, and only as long as their hex texts
// together stay within kMaxComparedHexBytes. Every palette the browser extension can store
// (200 colours of at most nine bytes) is compared whole. The colours after them are judged
// against white and black alone, so a report grows in step with the palette, never with its
// square.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "mcp-server/palette_reader.h"

namespace tintdock::mcp {

inline constexpr double kReadableRatio = 4.5;    // at or above: readable as text
inline constexpr double kHardToReadRatio = 3.0;  // below: hard to read
// The most colours a palette stored by the browser extension can hold.
inline constexpr size_t kMaxComparedColors = 200;
// 64 bytes for each: room for a six-digit colour with white space around it.
inline constexpr size_t kMaxComparedHexBytes = kMaxComparedColors * 64;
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

// How many of the first colours, whose normalised hexes are `paletteHexes`, the pair analysis
// compares with each other: all of them within the two limits above.
size_t comparedColorCount(const std::vector<std::string>& paletteHexes);

// What every entry of one palette's report needs, computed once per report: each compared
// colour's normalised hex and, for each distinct hex, its luminance.
struct PaletteAnalysis {
  struct Background {
    std::string hex;                  // normalised
    std::optional<double> luminance;  // nothing when the text is not a six-digit colour
    std::string quoted;               // hex as a JSON string, written once for every list
  };
  // The compared colours' distinct hexes in order of first occurrence, then white and then
  // black unless those colours hold them already. A compared colour's candidate backgrounds
  // are exactly these minus the colour's own hex; any later colour's are white and black.
  std::vector<Background> backgrounds;
  // Index into backgrounds of each compared colour's hex, in palette order.
  std::vector<size_t> colorBackground;
  size_t comparedCount = 0;  // comparedColorCount of the palette
  size_t white = 0;          // index of "#FFFFFF" in backgrounds
  size_t black = 0;          // index of "#000000" in backgrounds
};

// The analysis of a palette whose colours have the normalised hexes `paletteHexes` (palette
// order, repeats included).
PaletteAnalysis analysePalette(const std::vector<std::string>& paletteHexes);

// Writes the colour's entry as the next value of `writer` (the tool payloads use the pretty
// layout): "id", "name", "hex" (normalised), "rgb" (absent without RGB values),
// "readableAsTextOn" and "hardToReadOn". The colour stands at `index` in the palette that
// `analysis` was made of, and `hex` is its normalised hex.
void writeColorReport(tintdock::json::Writer& writer, const PaletteColor& color,
                      const PaletteAnalysis& analysis, size_t index, std::string_view hex);

}  // namespace tintdock::mcp
