#include "color_analysis.h"

#include <algorithm>
#include <cmath>

#include "unicode.h"

namespace tintdock::mcp {

namespace {

using Json = tintdock::json::Json;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Six hex digits after one optional "#"; no three-digit shorthand, no alpha. The caller has
// already trimmed the text its own way.
std::optional<std::array<int, 3>> parseSixDigits(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::array<int, 3> channels{};
  for (size_t i = 0; i < 3; ++i) {
    int high = hexDigit(text[2 * i]);
    int low = hexDigit(text[2 * i + 1]);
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

std::vector<std::string> candidateBackgrounds(std::string_view hex,
                                              const std::vector<std::string>& paletteHexes) {
  std::vector<std::string> result;
  auto offer = [&](std::string_view candidate) {
    if (candidate == hex) return;
    if (std::find(result.begin(), result.end(), candidate) != result.end()) return;
    result.emplace_back(candidate);
  };
  for (const auto& other : paletteHexes) offer(other);
  offer(kWhite);
  offer(kBlack);
  return result;
}

Json colorReport(const PaletteColor& color, const std::vector<std::string>& paletteHexes) {
  std::string hex = normalizedHex(color.hex);
  auto luminance = relativeLuminance(hex);
  Json readable = Json::array();
  Json hardToRead = Json::array();
  for (auto& candidate : candidateBackgrounds(hex, paletteHexes)) {
    auto candidateLuminance = relativeLuminance(candidate);
    if (!luminance || !candidateLuminance) {
      hardToRead.push_back(std::move(candidate));
      continue;
    }
    double ratio = contrastRatio(*luminance, *candidateLuminance);
    if (ratio >= kReadableRatio) {
      readable.push_back(std::move(candidate));
    } else if (ratio < kHardToReadRatio) {
      hardToRead.push_back(std::move(candidate));
    }
  }
  Json entry = Json::object();
  entry["id"] = color.id;
  entry["name"] = color.name;
  if (auto rgb = rgbValues(hex)) entry["rgb"] = Json::array({(*rgb)[0], (*rgb)[1], (*rgb)[2]});
  entry["hex"] = std::move(hex);
  entry["readableAsTextOn"] = std::move(readable);
  entry["hardToReadOn"] = std::move(hardToRead);
  return entry;
}

}  // namespace tintdock::mcp
