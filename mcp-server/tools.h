// The three read-only palette tools: the catalogue served by "tools/list" and
// "server/discover", and the handling of "tools/call". Replies are written straight from the
// palette records into the output buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "mcp-server/palette_reader.h"

namespace tintdock::mcp {

inline constexpr std::string_view kNoBrandPaletteMessage =
    "No palettes are saved in TintDock yet, so there is no brand palette to report. This is a "
    "real empty state, not an error to work around \u2014 do not invent colors.";
inline constexpr std::string_view kNoPaletteMatchedMessage =
    "No palette matched. Call list_palettes to see what exists.";

// What a "tools/call" request says: views into the parsed request, which outlives this. Each
// tool reads what it needs of the arguments itself.
struct ToolCall {
  std::string_view name;                            // params "name" when a string, else ""
  std::optional<tintdock::json::Object> arguments;  // params "arguments" when an object
};

// The call described by a request's "params" object.
ToolCall toolCallFromParams(const tintdock::json::Object& params);

// Whether a result names its type. Results of the per-request revision end with
// "resultType":"complete" (the request is done, nothing more is asked of the client); the
// handshake revisions' results carry no such member.
enum class ResultForm { Plain, Typed };
inline constexpr std::string_view kResultTypeKey = "resultType";
inline constexpr std::string_view kCompleteResultType = "complete";

// The array of the three tool descriptors, in the order get_brand_palette, list_palettes,
// get_palette: each {"description","inputSchema":{"properties","type":"object"},"name"}.
void writeToolCatalog(tintdock::json::Writer& writer);

// In a palette report whose colours are not all compared with each other (color_analysis.h):
// how many of the first colours are; every later colour's lists hold white and black alone.
inline constexpr std::string_view kComparedCountKey = "colorsComparedWithEachOther";

// Payload texts: pretty-printed, members in ascending name order.
void writePaletteReport(std::string& out, const Palette& palette, bool isBrand);
void writePaletteList(std::string& out, const std::vector<Palette>& list, const Palette* brand);

// Compact results: {"content":[{"text":payloadText,"type":"text"}]} and
// {"content":[{"text":message,"type":"text"}],"isError":true}, each with
// "resultType":"complete" last when `form` is Typed.
void appendTextResult(std::string& out, std::string_view payloadText,
                      ResultForm form = ResultForm::Plain);
void appendErrorResult(std::string& out, std::string_view message,
                       ResultForm form = ResultForm::Plain);

// Appends the whole compact reply to `call` for the request whose id is the JSON text `id`: a
// success reply holding a text or error result in `form`, or the -32602 error reply for a name
// outside the catalogue. Reads the palettes through the reader's cache.
void callTool(const PaletteReader& reader, std::string_view id, const ToolCall& call,
              std::string& out, ResultForm form = ResultForm::Plain);

}  // namespace tintdock::mcp
