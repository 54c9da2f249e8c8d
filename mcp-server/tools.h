// The three read-only palette tools: the catalogue served by "tools/list" and
// "server/discover", and the handling of "tools/call".
#pragma once

#include <string_view>

#include "json_util.h"
#include "palette_reader.h"

namespace tintdock::mcp {

inline constexpr std::string_view kNoBrandPaletteMessage =
    "No palettes are saved in TintDock yet, so there is no brand palette to report. This is a "
    "real empty state, not an error to work around \u2014 do not invent colors.";
inline constexpr std::string_view kNoPaletteMatchedMessage =
    "No palette matched. Call list_palettes to see what exists.";

// The three tool descriptors, in the order get_brand_palette, list_palettes, get_palette.
// Built on first use and shared for the life of the process.
const tintdock::json::Json& toolCatalog();

// {"content": [{"type": "text", "text": payload pretty-printed with sorted keys}]}.
tintdock::json::Json toolTextResult(const tintdock::json::Json& payload);
// {"content": [{"type": "text", "text": message}], "isError": true}.
tintdock::json::Json toolErrorResult(std::string_view message);

tintdock::json::Json paletteSummary(const Palette& palette, bool isBrand);
tintdock::json::Json paletteReport(const Palette& palette, bool isBrand);

// Runs the tool named in `params` ("name", "arguments") and returns the whole reply for the
// request `id`: a success reply holding a text or error result, or the -32602 error reply for
// a name outside the catalogue.
tintdock::json::Json callTool(const PaletteReader& reader, const tintdock::json::Json& id,
                              const tintdock::json::Json& params);

}  // namespace tintdock::mcp
