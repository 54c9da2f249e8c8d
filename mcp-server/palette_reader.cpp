#include "palette_reader.h"

#include "files.h"
#include "json_util.h"
#include "plist.h"

namespace tintdock::mcp {

namespace {

using Json = tintdock::json::Json;

constexpr std::string_view kColorTemplatesKey = "colorTemplates";
constexpr std::string_view kBrandTemplateIdKey = "brandTemplateId";
constexpr std::string_view kActiveTemplateIdKey = "activeTemplateId";

// The top-level dictionary of the preference file, or null when there is none.
tintdock::plist::ValuePtr readPreferenceDictionary(const PaletteReader& reader) {
  auto file = tintdock::files::readWholeFile(reader.plistURL);
  if (file.status != tintdock::files::ReadStatus::Ok) return nullptr;
  auto parsed = tintdock::plist::parse(file.bytes);
  if (!parsed.root || !parsed.root->isDictionary()) return nullptr;
  return parsed.root;
}

// Copies the string under `key` of a JSON object; false when missing or not a string.
bool takeString(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

std::optional<std::string> stringValue(const tintdock::plist::Value& dict, std::string_view key) {
  const auto* value = dict.find(key);
  if (!value || !value->string()) return std::nullopt;
  return value->string()->text;
}

const Palette* firstWithId(const std::vector<Palette>& list, const std::string& id) {
  for (const auto& palette : list) {
    if (palette.id == id) return &palette;
  }
  return nullptr;
}

}  // namespace

std::optional<std::vector<Palette>> decodePalettes(std::string_view text) {
  auto parsed = tintdock::json::parse(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<Palette> result;
  result.reserve(parsed->size());
  for (const auto& element : *parsed) {
    if (!element.is_object()) return std::nullopt;
    Palette palette;
    if (!takeString(element, "id", palette.id) || !takeString(element, "name", palette.name)) {
      return std::nullopt;
    }
    auto colors = element.find("colors");
    if (colors == element.end() || !colors->is_array()) return std::nullopt;
    palette.colors.reserve(colors->size());
    for (const auto& item : *colors) {
      if (!item.is_object()) return std::nullopt;
      PaletteColor color;
      if (!takeString(item, "id", color.id) || !takeString(item, "name", color.name) ||
          !takeString(item, "hex", color.hex)) {
        return std::nullopt;
      }
      palette.colors.push_back(std::move(color));
    }
    result.push_back(std::move(palette));
  }
  return result;
}

PaletteSnapshot readPaletteSnapshot(const PaletteReader& reader) {
  PaletteSnapshot snapshot;
  auto root = readPreferenceDictionary(reader);
  if (!root) return snapshot;
  const auto* stored = root->find(kColorTemplatesKey);
  // Only a data value holds templates; a string under the key is not accepted.
  if (!stored || !stored->data()) return snapshot;
  auto decoded = decodePalettes(stored->data()->bytes);
  if (!decoded || decoded->empty()) return snapshot;
  snapshot.palettes = std::move(*decoded);
  snapshot.brandIndex = 0;
  for (auto key : {kBrandTemplateIdKey, kActiveTemplateIdKey}) {
    if (auto id = stringValue(*root, key)) {
      if (const auto* match = firstWithId(snapshot.palettes, *id)) {
        snapshot.brandIndex = static_cast<size_t>(match - snapshot.palettes.data());
        break;
      }
    }
  }
  return snapshot;
}

std::vector<Palette> palettes(const PaletteReader& reader) {
  return readPaletteSnapshot(reader).palettes;
}

std::optional<Palette> brandPalette(const PaletteReader& reader) {
  auto snapshot = readPaletteSnapshot(reader);
  if (!snapshot.brandIndex) return std::nullopt;
  return std::move(snapshot.palettes[*snapshot.brandIndex]);
}

}  // namespace tintdock::mcp
