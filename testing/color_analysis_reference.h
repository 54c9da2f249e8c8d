// The colour analysis's candidate backgrounds of one colour, which only the tests ask for: the
// tests hold analysePalette's shared list to this per-colour rule. Header only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/color_analysis.h"

namespace tintdock::mcp {

// The candidate backgrounds of a colour whose normalised hex is `hex`: the palette's hexes,
// then white and black, each once, never the colour's own hex (analysePalette's list without
// the colour's own).
inline std::vector<std::string> candidateBackgrounds(std::string_view hex,
                                                     const std::vector<std::string>& paletteHexes) {
  std::vector<std::string> result;
  for (auto& background : analysePalette(paletteHexes).backgrounds) {
    if (background.hex != hex) result.push_back(std::move(background.hex));
  }
  return result;
}

}  // namespace tintdock::mcp
