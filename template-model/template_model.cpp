#include "template_model.h"

#include <utility>

#include "unicode.h"

namespace tintdock::model {

namespace {

constexpr size_t kUuidTextLength = 36;

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Reads a string member as a UUID; nothing when absent, not a string or not UUID text.
std::optional<Uuid> uuidMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return parseUuid(it->get_ref<const std::string&>());
}

const std::string* stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

const Json* arrayMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return nullptr;
  return &*it;
}

// An optional stored flag: absent or null reads as false; a boolean as itself; anything else
// makes the stored value unreadable.
std::optional<bool> optionalFlag(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<ColorItem> decodeColor(const Json& element, ColorKeys keys) {
  if (!element.is_object()) return std::nullopt;
  auto id = uuidMember(element, "id");
  const std::string* name = stringMember(element, "name");
  const std::string* hex = stringMember(element, "hex");
  if (!id || !name || !hex) return std::nullopt;
  ColorItem color{*id, *name, *hex};
  if (keys == ColorKeys::Full) {
    auto autoNamed = optionalFlag(element, "isAutoNamed");
    auto locked = optionalFlag(element, "isLocked");
    if (!autoNamed || !locked) return std::nullopt;
    color.isAutoNamed = *autoNamed;
    color.isLocked = *locked;
  }
  return color;
}

std::optional<ColorTemplate> decodeTemplate(const Json& element, ColorKeys keys) {
  if (!element.is_object()) return std::nullopt;
  auto id = uuidMember(element, "id");
  const std::string* name = stringMember(element, "name");
  const Json* colors = arrayMember(element, "colors");
  if (!id || !name || !colors) return std::nullopt;
  ColorTemplate tmpl{*id, *name, {}};
  tmpl.colors.reserve(colors->size());
  for (const Json& c : *colors) {
    auto color = decodeColor(c, keys);
    if (!color) return std::nullopt;
    tmpl.colors.push_back(std::move(*color));
  }
  return tmpl;
}

// Appends `text` as a JSON string literal, escaped the way the JSON library writes it (so the
// stored form is the same whichever writer produced it).
void appendJsonString(std::string& out, std::string_view text) {
  if (!unicode::isValidUtf8(text)) {
    // Records built by this system always hold valid UTF-8; should one not, write what the
    // library's writer makes of it (U+FFFD for the bad bytes) rather than fail.
    out += json::dumpCompact(Json(std::string(text))).value_or("\"\"");
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t runStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + runStart, i - runStart);
    runStart = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + runStart, text.size() - runStart);
  out.push_back('"');
}

void appendUuid(std::string& out, const Uuid& id) {
  out.push_back('"');
  out += formatUuid(id);
  out.push_back('"');
}

Json colorWireObject(const ColorItem& color, ColorKeys keys) {
  Json object = Json::object();
  object["id"] = formatUuid(color.id);
  object["name"] = color.name;
  object["hex"] = color.hex;
  if (keys == ColorKeys::Full) {
    object["isAutoNamed"] = color.isAutoNamed;
    object["isLocked"] = color.isLocked;
  }
  return object;
}

std::string render(const Json& value) { return json::dumpCompact(value).value_or("<unprintable>"); }

}  // namespace

std::optional<Uuid> parseUuid(std::string_view text) {
  if (text.size() != kUuidTextLength) return std::nullopt;
  Uuid uuid;
  size_t byte = 0;
  for (size_t i = 0; i < kUuidTextLength;) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = hexDigitValue(text[i]);
    int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes[byte++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

std::string formatUuid(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kUuidTextLength);
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[uuid.bytes[i] >> 4]);
    text.push_back(kHex[uuid.bytes[i] & 0xF]);
  }
  return text;
}

std::optional<std::vector<ColorTemplate>> decodeTemplates(std::string_view bytes, ColorKeys keys) {
  auto root = json::parse(bytes);
  if (!root || !root->is_array()) return std::nullopt;
  std::vector<ColorTemplate> templates;
  templates.reserve(root->size());
  for (const Json& element : *root) {
    auto tmpl = decodeTemplate(element, keys);
    if (!tmpl) return std::nullopt;
    templates.push_back(std::move(*tmpl));
  }
  return templates;
}

std::optional<std::string> encodeTemplates(const std::vector<ColorTemplate>& templates,
                                           ColorKeys keys) {
  // Written directly rather than through a JSON tree: the shape is fixed and this runs for
  // every save of up to 500 x 200 colours.
  std::string out;
  size_t estimate = 2;
  for (const auto& t : templates) estimate += 80 + t.name.size() + t.colors.size() * 120;
  out.reserve(estimate);
  out.push_back('[');
  for (size_t ti = 0; ti < templates.size(); ++ti) {
    const ColorTemplate& t = templates[ti];
    if (ti) out.push_back(',');
    out += "{\"id\":";
    appendUuid(out, t.id);
    out += ",\"name\":";
    appendJsonString(out, t.name);
    out += ",\"colors\":[";
    for (size_t ci = 0; ci < t.colors.size(); ++ci) {
      const ColorItem& c = t.colors[ci];
      if (ci) out.push_back(',');
      out += "{\"id\":";
      appendUuid(out, c.id);
      out += ",\"name\":";
      appendJsonString(out, c.name);
      out += ",\"hex\":";
      appendJsonString(out, c.hex);
      if (keys == ColorKeys::Full) {
        out += c.isAutoNamed ? ",\"isAutoNamed\":true" : ",\"isAutoNamed\":false";
        out += c.isLocked ? ",\"isLocked\":true" : ",\"isLocked\":false";
      }
      out.push_back('}');
    }
    out += "]}";
  }
  out.push_back(']');
  return out;
}

Json templateWireObject(const ColorTemplate& tmpl, ColorKeys keys) {
  Json colors = Json::array();
  for (const ColorItem& color : tmpl.colors) colors.push_back(colorWireObject(color, keys));
  Json object = Json::object();
  object["id"] = formatUuid(tmpl.id);
  object["name"] = tmpl.name;
  object["colors"] = std::move(colors);
  return object;
}

std::vector<ColorTemplate> parseBrowserTemplates(const Json& templates,
                                                 const std::function<void(std::string_view)>& log) {
  static constexpr const char* kFailedTemplate = "Failed to parse template: ";
  static constexpr const char* kFailedColor = "Failed to parse color: ";
  auto emit = [&](const char* prefix, const Json& offending) {
    if (log) log(std::string(prefix) + render(offending));
  };

  std::vector<ColorTemplate> result;
  if (!templates.is_array()) return result;
  for (const Json& element : templates) {
    std::optional<Uuid> id;
    const std::string* name = nullptr;
    const Json* colors = nullptr;
    if (element.is_object()) {
      id = uuidMember(element, "id");
      name = stringMember(element, "name");
      colors = arrayMember(element, "colors");
    }
    bool usable = id && name && colors;
    if (usable) {
      for (const Json& c : *colors) {
        if (!c.is_object()) {
          usable = false;
          break;
        }
      }
    }
    if (!usable) {
      emit(kFailedTemplate, element);
      continue;
    }
    ColorTemplate tmpl{*id, *name, {}};
    for (const Json& c : *colors) {
      auto colorId = uuidMember(c, "id");
      const std::string* colorName = stringMember(c, "name");
      const std::string* hex = stringMember(c, "hex");
      if (!colorId || !colorName || !hex) {
        emit(kFailedColor, c);
        continue;
      }
      tmpl.colors.push_back(ColorItem{*colorId, *colorName, *hex});
    }
    result.push_back(std::move(tmpl));
  }
  return result;
}

}  // namespace tintdock::model
