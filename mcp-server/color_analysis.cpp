#include "mcp-server/color_analysis.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/hex.h"
#include "unicode/unicode.h"

namespace tintdock::mcp {

namespace {

// Six hex digits after one optional "#"; no three-digit shorthand, no alpha. The caller has
// already trimmed the text its own way.
std::optional<std::array<int, 3>> parseSixDigits(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::array<int, 3> channels{};
  for (size_t i = 0; i < 3; ++i) {
    int high = hexDigitValue(text[2 * i]);
    int low = hexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = high * 16 + low;
  }
  return channels;
}

double linearise(int channel) {
  double c = channel / 255.0;
  // The WCAG 2.0 threshold 0.03928, not the 0.04045 of sRGB itself.
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

std::string normalizedHex(std::string_view hex) { return tintdock::unicode::toUpper(hex); }

std::optional<double> relativeLuminance(std::string_view hex) {
  auto channels = parseSixDigits(tintdock::unicode::trimWhitespaceAndNewlines(hex));
  if (!channels) return std::nullopt;
  return 0.2126 * linearise((*channels)[0]) + 0.7152 * linearise((*channels)[1]) +
         0.0722 * linearise((*channels)[2]);
}

double contrastRatio(double l1, double l2) {
  return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

std::optional<std::array<int, 3>> rgbValues(std::string_view hex) {
  // Unlike the luminance, a trailing line break makes the text unusable here.
  return parseSixDigits(tintdock::unicode::trimWhitespace(hex));
}

size_t comparedColorCount(const std::vector<std::string>& paletteHexes) {
  const size_t most = std::min(paletteHexes.size(), kMaxComparedColors);
  size_t bytes = 0;
  for (size_t i = 0; i < most; ++i) {
    bytes += paletteHexes[i].size();
    if (bytes > kMaxComparedHexBytes) return i;
  }
  return most;
}

PaletteAnalysis analysePalette(const std::vector<std::string>& paletteHexes) {
  PaletteAnalysis analysis;
  analysis.comparedCount = comparedColorCount(paletteHexes);
  analysis.colorBackground.reserve(analysis.comparedCount);
  // Views into paletteHexes, which outlives the map.
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(analysis.comparedCount + 2);
  for (size_t i = 0; i < analysis.comparedCount; ++i) {
    const std::string& hex = paletteHexes[i];
    auto [it, inserted] = seen.try_emplace(hex, analysis.backgrounds.size());
    if (inserted) analysis.backgrounds.push_back({hex, relativeLuminance(hex), {}});
    analysis.colorBackground.push_back(it->second);
  }
  for (auto fixed : {kWhite, kBlack}) {
    auto [it, inserted] = seen.try_emplace(fixed, analysis.backgrounds.size());
    if (inserted) {
      analysis.backgrounds.push_back({std::string(fixed), relativeLuminance(fixed), {}});
    }
    (fixed == kWhite ? analysis.white : analysis.black) = it->second;
  }
  for (auto& background : analysis.backgrounds) {
    tintdock::json::appendString(background.quoted, background.hex);
  }
  return analysis;
}

namespace {

using Background = PaletteAnalysis::Background;

// The entry of a colour whose own hex is `own`, judged against `candidates` in their order.
void writeEntry(tintdock::json::Writer& writer, const PaletteColor& color, const Background& own,
                const std::vector<const Background*>& candidates) {
  enum Verdict : unsigned char { Readable, Neither, HardToRead };
  // Each pair judged once; the two lists are then written from the verdicts.
  std::vector<Verdict> verdicts(candidates.size(), HardToRead);
  if (own.luminance) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (!candidates[i]->luminance) continue;
      double ratio = contrastRatio(*own.luminance, *candidates[i]->luminance);
      verdicts[i] = ratio >= kReadableRatio    ? Readable
                    : ratio < kHardToReadRatio ? HardToRead
                                               : Neither;
    }
  }
  // Both lists keep candidate order.
  auto writeList = [&](Verdict wanted) {
    writer.beginArray();
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (verdicts[i] == wanted) writer.raw(candidates[i]->quoted);
    }
    writer.endArray();
  };

  writer.beginObject();
  writer.key("hardToReadOn");
  writeList(HardToRead);
  writer.key("hex");
  writer.raw(own.quoted);
  writer.key("id");
  writer.string(color.id);
  writer.key("name");
  writer.string(color.name);
  writer.key("readableAsTextOn");
  writeList(Readable);
  if (auto rgb = rgbValues(own.hex)) {
    writer.key("rgb");
    writer.beginArray();
    for (int channel : *rgb) writer.integer(channel);
    writer.endArray();
  }
  writer.endObject();
}

}  // namespace

void writeColorReport(tintdock::json::Writer& writer, const PaletteColor& color,
                      const PaletteAnalysis& analysis, size_t index, std::string_view hex) {
  const auto& backgrounds = analysis.backgrounds;
  std::vector<const Background*> candidates;
  if (index < analysis.comparedCount) {
    // The colour's own hex is never its own background.
    const size_t self = analysis.colorBackground[index];
    candidates.reserve(backgrounds.size());
    for (size_t i = 0; i < backgrounds.size(); ++i) {
      if (i != self) candidates.push_back(&backgrounds[i]);
    }
    return writeEntry(writer, color, backgrounds[self], candidates);
  }
  Background own{std::string(hex), relativeLuminance(hex), {}};
  tintdock::json::appendString(own.quoted, own.hex);
  for (size_t fixed : {analysis.white, analysis.black}) {
    if (backgrounds[fixed].hex != own.hex) candidates.push_back(&backgrounds[fixed]);
  }
  writeEntry(writer, color, own, candidates);
}

}  // namespace tintdock::mcp
