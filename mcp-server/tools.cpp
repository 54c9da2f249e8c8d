#include "mcp-server/tools.h"

#include <span>

#include "json/writer.h"
#include "mcp-server/color_analysis.h"
#include "mcp-server/wire.h"

namespace tintdock::mcp {

namespace {

constexpr std::string_view kSource = "local";

// Compared by id, as a second palette with the brand's id counts as the brand too.
bool isBrandPalette(const Palette* brand, const Palette& palette) {
  // Without a brand palette the answer is false for any palette.
  return brand && brand->id == palette.id;
}

// {"content":[{"text":text,"type":"text"}]}, with "isError":true after "content" for an error
// and "resultType" last for a Typed result.
void appendToolResult(std::string& out, std::string_view text, bool isError, ResultForm form) {
  tintdock::json::Writer writer(out);
  writer.beginObject();
  writer.key("content");
  writer.beginArray();
  writer.beginObject();
  writer.key("text");
  writer.string(text);
  writer.key("type");
  writer.string("text");
  writer.endObject();
  writer.endArray();
  if (isError) {
    writer.key("isError");
    writer.boolean(true);
  }
  if (form == ResultForm::Typed) {
    writer.key(kResultTypeKey);
    writer.string(kCompleteResultType);
  }
  writer.endObject();
}

void appendPaletteReportResult(std::string& out, const Palette& palette, bool isBrand,
                               ResultForm form) {
  std::string payload;
  writePaletteReport(payload, palette, isBrand);
  appendTextResult(out, payload, form);
}

// A tool appends the result member of its reply, a text result or an error result in `form`,
// for the palettes of `snapshot` and whatever it reads of `call.arguments`.
using ToolHandler = void (*)(const PaletteSnapshot& snapshot, const ToolCall& call, ResultForm form,
                             std::string& out);

void getBrandPalette(const PaletteSnapshot& snapshot, const ToolCall&, ResultForm form,
                     std::string& out) {
  const Palette* brand = snapshot.brandPalette();
  if (!brand) return appendErrorResult(out, kNoBrandPaletteMessage, form);
  appendPaletteReportResult(out, *brand, true, form);
}

void listPalettes(const PaletteSnapshot& snapshot, const ToolCall&, ResultForm form,
                  std::string& out) {
  std::string payload;
  writePaletteList(payload, snapshot.palettes, snapshot.brandPalette());
  appendTextResult(out, payload, form);
}

// The first stored palette that get_palette's arguments name: by an "id" string, else by a
// "name" string. An "id" member decides alone, whatever its type: a wrong id never falls back
// to the name.
const Palette* findNamedPalette(const std::vector<Palette>& palettes,
                                const tintdock::json::Object& arguments) {
  const bool byId = tintdock::json::member(arguments, "id").has_value();
  std::optional<std::string_view> wanted =
      tintdock::json::stringMember(arguments, byId ? "id" : "name");
  if (!wanted) return nullptr;
  for (const auto& palette : palettes) {
    if ((byId ? palette.id : palette.name) == *wanted) return &palette;
  }
  return nullptr;
}

void getPalette(const PaletteSnapshot& snapshot, const ToolCall& call, ResultForm form,
                std::string& out) {
  const Palette* match =
      call.arguments ? findNamedPalette(snapshot.palettes, *call.arguments) : nullptr;
  if (!match) return appendErrorResult(out, kNoPaletteMatchedMessage, form);
  appendPaletteReportResult(out, *match, isBrandPalette(snapshot.brandPalette(), *match), form);
}

// One member of a tool's input schema "properties": {"description":...,"type":...}.
struct InputProperty {
  std::string_view name;
  std::string_view type;
  std::string_view description;
};

// A tool's input properties, in ascending name order.
constexpr InputProperty kGetPaletteProperties[] = {
    {"id", "string", "Palette id from list_palettes"},
    {"name", "string", "Palette name"},
};

// `properties` is a view, so the array behind it must have static storage, as
// kGetPaletteProperties has. A tool without arguments uses an empty span.
struct Tool {
  std::string_view name;
  std::string_view description;
  std::span<const InputProperty> properties;  // the members of the input schema's "properties"
  ToolHandler run;
};

// The tools the server offers, in catalogue order: the one place a tool's name is written.
constexpr Tool kTools[] = {
    {"get_brand_palette",
     "The user's brand color palette: the colors they chose as theirs, with hex/RGB values and "
     "guidance on which color pairs are readable as text.",
     {},
     getBrandPalette},
    {"list_palettes",
     "All color palettes the user has saved, as id/name summaries. Use get_palette for the "
     "colors.",
     {},
     listPalettes},
    {"get_palette",
     "One saved palette by id or name (id wins when both are given; first stored match wins "
     "for duplicate names).",
     kGetPaletteProperties, getPalette},
};

// The match is exact: "Get_Palette" finds nothing. The pointer refers into the constant table and
// stays valid for the whole run.
const Tool* findTool(std::string_view name) {
  for (const Tool& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// {"description":...,"inputSchema":{"properties":{...},"type":"object"},"name":...}
void writeTool(tintdock::json::Writer& writer, const Tool& tool) {
  writer.beginObject();
  writer.key("description");
  writer.string(tool.description);
  writer.key("inputSchema");
  writer.beginObject();
  // Written even for a tool without properties, which then shows an empty object instead of
  // lacking the member.
  writer.key("properties");
  writer.beginObject();
  for (const InputProperty& property : tool.properties) {
    writer.key(property.name);
    writer.beginObject();
    writer.key("description");
    writer.string(property.description);
    writer.key("type");
    writer.string(property.type);
    writer.endObject();
  }
  writer.endObject();
  writer.key("type");
  writer.string("object");
  writer.endObject();
  writer.key("name");
  writer.string(tool.name);
  writer.endObject();
}

}  // namespace

ToolCall toolCallFromParams(const tintdock::json::Object& params) {
  ToolCall call;
  call.name = tintdock::json::stringMember(params, "name").value_or(std::string_view());
  call.arguments = tintdock::json::objectMember(params, "arguments");
  return call;
}

void writeToolCatalog(tintdock::json::Writer& writer) {
  writer.beginArray();
  for (const Tool& tool : kTools) writeTool(writer, tool);
  writer.endArray();
}

void writePaletteReport(std::string& out, const Palette& palette, bool isBrand) {
  // Kept at the same index as palette.colors, since the loop below uses one `i` for both and for
  // the analysis.
  std::vector<std::string> hexes;
  hexes.reserve(palette.colors.size());
  for (const auto& color : palette.colors) hexes.push_back(normalizedHex(color.hex));
  // Runs over the whole palette before any colour is written, because a colour's report names
  // other colours it was compared with.
  const PaletteAnalysis analysis = analysePalette(hexes);

  tintdock::json::Writer writer(out, tintdock::json::Layout::Pretty);
  writer.beginObject();
  writer.key("colors");
  writer.beginArray();
  for (size_t i = 0; i < palette.colors.size(); ++i) {
    writeColorReport(writer, palette.colors[i], analysis, i, hexes[i]);
  }
  writer.endArray();
  // With 203 colours of which 200 were compared, this adds the member with 200. Its key begins
  // with "colors" and so sorts between "colors" and "id", which keeps the name order.
  if (analysis.comparedCount < palette.colors.size()) {
    // Said only where it applies, so every other report stays as it has always been.
    writer.key(kComparedCountKey);
    writer.integer(static_cast<int64_t>(analysis.comparedCount));
  }
  writer.key("id");
  writer.string(palette.id);
  writer.key("isBrand");
  writer.boolean(isBrand);
  writer.key("name");
  writer.string(palette.name);
  writer.key("source");
  writer.string(kSource);
  writer.endObject();
}

void writePaletteList(std::string& out, const std::vector<Palette>& list, const Palette* brand) {
  tintdock::json::Writer writer(out, tintdock::json::Layout::Pretty);
  writer.beginObject();
  writer.key("palettes");
  writer.beginArray();
  for (const auto& palette : list) {
    writer.beginObject();
    writer.key("colorCount");
    writer.integer(static_cast<int64_t>(palette.colors.size()));
    writer.key("id");
    writer.string(palette.id);
    writer.key("isBrand");
    writer.boolean(isBrandPalette(brand, palette));
    writer.key("name");
    writer.string(palette.name);
    writer.endObject();
  }
  writer.endArray();
  writer.key("source");
  writer.string(kSource);
  writer.endObject();
}

void appendTextResult(std::string& out, std::string_view payloadText, ResultForm form) {
  appendToolResult(out, payloadText, false, form);
}

void appendErrorResult(std::string& out, std::string_view message, ResultForm form) {
  appendToolResult(out, message, true, form);
}

void callTool(const PaletteReader& reader, std::string_view id, const ToolCall& call,
              std::string& out, ResultForm form) {
  const Tool* tool = findTool(call.name);
  if (!tool) {
    std::string message(kUnknownToolPrefix);
    message += call.name;
    return appendErrorReply(out, id, kInvalidParamsCode, message);
  }
  const PaletteSnapshot& snapshot = readPaletteSnapshot(reader);
  beginSuccessReply(out, id);
  tool->run(snapshot, call, form, out);
  endSuccessReply(out);
}

}  // namespace tintdock::mcp
