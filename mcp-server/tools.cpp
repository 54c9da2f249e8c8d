#include "tools.h"

#include "color_analysis.h"
#include "pretty_writer.h"
#include "server.h"

namespace tintdock::mcp {

namespace {

using Json = tintdock::json::Json;

constexpr std::string_view kSource = "local";

Json toolDescriptor(std::string_view name, std::string_view description, Json properties) {
  return Json{{"name", name},
              {"description", description},
              {"inputSchema", Json{{"type", "object"}, {"properties", std::move(properties)}}}};
}

Json buildCatalog() {
  Json catalog = Json::array();
  catalog.push_back(toolDescriptor(
      "get_brand_palette",
      "The user's brand color palette: the colors they chose as theirs, with hex/RGB values and "
      "guidance on which color pairs are readable as text.",
      Json::object()));
  catalog.push_back(toolDescriptor(
      "list_palettes",
      "All color palettes the user has saved, as id/name summaries. Use get_palette for the "
      "colors.",
      Json::object()));
  catalog.push_back(toolDescriptor(
      "get_palette",
      "One saved palette by id or name (id wins when both are given; first stored match wins "
      "for duplicate names).",
      Json{{"id", Json{{"type", "string"}, {"description", "Palette id from list_palettes"}}},
           {"name", Json{{"type", "string"}, {"description", "Palette name"}}}}));
  return catalog;
}

// Compared by id, as a second palette with the brand's id counts as the brand too.
bool isBrandPalette(const Palette* brand, const Palette& palette) {
  return brand && brand->id == palette.id;
}

void appendContent(std::string& out, std::string_view text) {
  out.append(R"({"content":[{"text":)");
  tintdock::json::appendString(out, text);
  out.append(R"(,"type":"text"}])");
}

void appendPaletteReportResult(std::string& out, const Palette& palette, bool isBrand) {
  std::string payload;
  writePaletteReport(payload, palette, isBrand);
  appendTextResult(out, payload);
}

// The result member of the reply: a text result or an error result.
void runTool(const PaletteSnapshot& snapshot, std::string_view tool, const ToolCall& call,
             std::string& out) {
  const Palette* brand = snapshot.brand();
  if (tool == "get_brand_palette") {
    if (!brand) return appendErrorResult(out, kNoBrandPaletteMessage);
    return appendPaletteReportResult(out, *brand, true);
  }
  if (tool == "list_palettes") {
    std::string payload;
    writePaletteList(payload, snapshot.palettes, brand);
    return appendTextResult(out, payload);
  }
  // get_palette. An "id" member decides alone, whatever its type: a wrong id never falls
  // back to the name.
  const Palette* match = nullptr;
  auto wanted = call.hasArgumentId ? call.argumentId : call.argumentName;
  if (wanted) {
    for (const auto& palette : snapshot.palettes) {
      if ((call.hasArgumentId ? palette.id : palette.name) == *wanted) {
        match = &palette;
        break;
      }
    }
  }
  if (!match) return appendErrorResult(out, kNoPaletteMatchedMessage);
  appendPaletteReportResult(out, *match, isBrandPalette(brand, *match));
}

}  // namespace

ToolCall toolCallFromParams(const tintdock::json::Object& params) {
  ToolCall call;
  call.name = tintdock::json::stringMember(params, "name").value_or(std::string_view());
  auto arguments = tintdock::json::objectMember(params, "arguments");
  if (!arguments) return call;
  auto id = tintdock::json::member(*arguments, "id");
  if (id) {
    call.hasArgumentId = true;
    if (std::optional<std::string_view> text = id->asString()) call.argumentId = *text;
  }
  call.argumentName = tintdock::json::stringMember(*arguments, "name");
  return call;
}

const Json& toolCatalog() {
  static const Json catalog = buildCatalog();
  return catalog;
}

void writePaletteReport(std::string& out, const Palette& palette, bool isBrand) {
  std::vector<std::string> hexes;
  hexes.reserve(palette.colors.size());
  for (const auto& color : palette.colors) hexes.push_back(normalizedHex(color.hex));
  const PaletteAnalysis analysis = analysePalette(hexes);

  PrettyWriter writer(out);
  writer.beginObject();
  writer.key("colors");
  writer.beginArray();
  for (size_t i = 0; i < palette.colors.size(); ++i) {
    writeColorReport(writer, palette.colors[i], analysis, i, hexes[i]);
  }
  writer.endArray();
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
  PrettyWriter writer(out);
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

void appendTextResult(std::string& out, std::string_view payloadText) {
  appendContent(out, payloadText);
  out.push_back('}');
}

void appendErrorResult(std::string& out, std::string_view message) {
  appendContent(out, message);
  out.append(R"(,"isError":true})");
}

void callTool(const PaletteReader& reader, std::string_view id, const ToolCall& call,
              std::string& out) {
  std::string_view tool = call.name;
  if (tool != "get_brand_palette" && tool != "list_palettes" && tool != "get_palette") {
    std::string message(kUnknownToolPrefix);
    message += tool;
    return appendErrorReply(out, id, kInvalidParamsCode, message);
  }
  const PaletteSnapshot& snapshot = readPaletteSnapshot(reader);
  beginSuccessReply(out, id);
  runTool(snapshot, tool, call, out);
  endSuccessReply(out);
}

Json callTool(const PaletteReader& reader, const Json& id, const Json& params) {
  // Through the text, so the call is read as a request line is.
  tintdock::json::Document document;
  ToolCall call;
  if (document.parse(tintdock::json::dumpCompact(params).value_or("null"))) {
    if (auto object = document.root().asObject()) call = toolCallFromParams(*object);
  }
  std::string out;
  callTool(reader, tintdock::json::dumpCompact(id).value_or("null"), call, out);
  return tintdock::json::parse(out).value_or(Json());
}

}  // namespace tintdock::mcp
