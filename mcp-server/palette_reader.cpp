#include "mcp-server/palette_reader.h"

#include "common/files.h"
#include "plist/plist.h"
#include "prefs/keys.h"
#include "template-model/stored_form.h"

namespace tintdock::mcp {

namespace {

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

std::optional<std::vector<Palette>> decodePalettes(std::string_view text, size_t readableAfter) {
  // The one stored-form reader, with this server's rules: ids as plain text, flags unread.
  struct Collector : tintdock::model::StoredFormVisitor {
    std::vector<Palette> result;
    void templateCount(size_t count) override { result.reserve(count); }
    void storedTemplate(const tintdock::model::StoredTemplate& t) override {
      Palette& palette = result.emplace_back();
      palette.id = t.id;
      palette.name = t.name;
      palette.colors.reserve(t.colorCount);
    }
    void storedColor(const tintdock::model::StoredColor& c) override {
      result.back().colors.push_back(
          PaletteColor{std::string(c.id), std::string(c.name), std::string(c.hex)});
    }
  } collector;
  if (!tintdock::model::readStoredForm(text, tintdock::model::kMcpRules, collector,
                                       readableAfter)) {
    return std::nullopt;
  }
  return std::move(collector.result);
}

PaletteSnapshot decodeSnapshot(std::string_view fileBytes) {
  PaletteSnapshot snapshot;
  // The stored templates are most of the file. Given a copy of the bytes to keep, the
  // property-list reader leaves them in that copy instead of copying them out once more; the
  // rest of its buffer then lies after them, so the JSON reader reads them where they are.
  // Only the keys read here are built; the rest of the file is checked.
  constexpr std::string_view kKeys[] = {kColorTemplatesKey, kBrandTemplateIdKey,
                                        kActiveTemplateIdKey};
  auto parsed = tintdock::plist::parseKeysOwned(std::string(fileBytes), kKeys);
  if (!parsed.root || !parsed.root->isDictionary()) return snapshot;
  const auto& root = *parsed.root;
  const auto* stored = root.find(kColorTemplatesKey);
  // Only a data value holds templates; a string under the key is not accepted.
  if (!stored || !stored->data()) return snapshot;
  const std::string& text = stored->data()->bytes;
  auto decoded = decodePalettes(text, text.capacity() - text.size());
  if (!decoded || decoded->empty()) return snapshot;
  snapshot.palettes = std::move(*decoded);
  snapshot.brandIndex = 0;
  for (auto key : {kBrandTemplateIdKey, kActiveTemplateIdKey}) {
    if (auto id = stringValue(root, key)) {
      if (const auto* match = firstWithId(snapshot.palettes, *id)) {
        snapshot.brandIndex = static_cast<size_t>(match - snapshot.palettes.data());
        break;
      }
    }
  }
  return snapshot;
}

const PaletteSnapshot& readPaletteSnapshot(const PaletteReader& reader) {
  PaletteCache& cache = reader.cache;
  if (cache.filled && tintdock::files::fileHolds(reader.plistPath, cache.fileBytes)) {
    return cache.snapshot;
  }
  auto file = tintdock::files::readWholeFile(reader.plistPath);
  if (file.status != tintdock::files::ReadStatus::Ok) {
    // No file is no palettes; nothing worth keeping.
    size_t decodes = cache.decodes;
    cache = PaletteCache();
    cache.decodes = decodes;
    return cache.snapshot;
  }
  if (cache.filled && file.bytes == cache.fileBytes) return cache.snapshot;
  // Free the old records before decoding the new ones, so that at most one set is held.
  cache.snapshot = {};
  cache.fileBytes.clear();
  cache.fileBytes.shrink_to_fit();
  cache.snapshot = decodeSnapshot(file.bytes);
  cache.fileBytes = std::move(file.bytes);
  cache.filled = true;
  ++cache.decodes;
  return cache.snapshot;
}

}  // namespace tintdock::mcp
