#include "tools.h"

#include <string>
#include <vector>

#include "color_analysis.h"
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

Json textContent(std::string text) {
  return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
}

// Compared by id, as a second palette with the brand's id counts as the brand too.
bool isBrandPalette(const Palette* brand, const Palette& palette) {
  return brand && brand->id == palette.id;
}

Json getBrandPalette(const PaletteReader& reader) {
  auto snapshot = readPaletteSnapshot(reader);
  const Palette* brand = snapshot.brand();
  if (!brand) return toolErrorResult(kNoBrandPaletteMessage);
  return toolTextResult(paletteReport(*brand, true));
}

Json listPalettes(const PaletteReader& reader) {
  // One read gives both the list and the brand choice, so they describe the same file.
  auto snapshot = readPaletteSnapshot(reader);
  const auto& list = snapshot.palettes;
  const Palette* brand = snapshot.brand();
  Json summaries = Json::array();
  for (const auto& palette : list) {
    summaries.push_back(paletteSummary(palette, isBrandPalette(brand, palette)));
  }
  return toolTextResult(Json{{"palettes", std::move(summaries)}, {"source", kSource}});
}

Json getPalette(const PaletteReader& reader, const Json& arguments) {
  auto snapshot = readPaletteSnapshot(reader);
  const auto& list = snapshot.palettes;
  const Palette* match = nullptr;
  // An "id" member decides alone, whatever its type: a wrong id never falls back to the name.
  auto id = arguments.find("id");
  auto name = arguments.find("name");
  const char* field = nullptr;
  const Json* wanted = nullptr;
  if (id != arguments.end()) {
    field = "id";
    wanted = &*id;
  } else if (name != arguments.end()) {
    field = "name";
    wanted = &*name;
  }
  if (wanted && wanted->is_string()) {
    const auto& text = wanted->get_ref<const std::string&>();
    for (const auto& palette : list) {
      const auto& value = std::string_view(field) == "id" ? palette.id : palette.name;
      if (value == text) {
        match = &palette;
        break;
      }
    }
  }
  if (!match) return toolErrorResult(kNoPaletteMatchedMessage);
  return toolTextResult(paletteReport(*match, isBrandPalette(snapshot.brand(), *match)));
}

}  // namespace

const Json& toolCatalog() {
  static const Json catalog = buildCatalog();
  return catalog;
}

Json toolTextResult(const Json& payload) {
  std::string text;
  try {
    // Objects keep their members sorted by name, so this is the sorted pretty form.
    text = payload.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    text.clear();  // payloads hold only plain values; an empty text is the documented fallback
  }
  return Json{{"content", textContent(std::move(text))}};
}

Json toolErrorResult(std::string_view message) {
  return Json{{"content", textContent(std::string(message))}, {"isError", true}};
}

Json paletteSummary(const Palette& palette, bool isBrand) {
  return Json{{"id", palette.id},
              {"name", palette.name},
              {"colorCount", palette.colors.size()},
              {"isBrand", isBrand}};
}

Json paletteReport(const Palette& palette, bool isBrand) {
  std::vector<std::string> hexes;
  hexes.reserve(palette.colors.size());
  for (const auto& color : palette.colors) hexes.push_back(normalizedHex(color.hex));
  Json colors = Json::array();
  for (const auto& color : palette.colors) colors.push_back(colorReport(color, hexes));
  return Json{{"id", palette.id},
              {"name", palette.name},
              {"source", kSource},
              {"isBrand", isBrand},
              {"colors", std::move(colors)}};
}

Json callTool(const PaletteReader& reader, const Json& id, const Json& params) {
  std::string name;
  if (auto it = params.find("name"); it != params.end() && it->is_string()) {
    name = it->get<std::string>();
  }
  Json arguments = Json::object();
  if (auto it = params.find("arguments"); it != params.end() && it->is_object()) {
    arguments = *it;
  }
  if (name == "get_brand_palette") return successResponse(id, getBrandPalette(reader));
  if (name == "list_palettes") return successResponse(id, listPalettes(reader));
  if (name == "get_palette") return successResponse(id, getPalette(reader, arguments));
  return errorResponse(id, kInvalidParamsCode, std::string(kUnknownToolPrefix) + name);
}

}  // namespace tintdock::mcp
