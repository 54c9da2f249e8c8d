#include "template_model.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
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

// Builds the records straight from the parser's events instead of from a JSON tree: a large
// store decodes several times faster, and the whole text is still checked by the same strict
// parser. A key given twice counts with its last value, as it would in a tree.
class StoredFormReader {
 public:
  explicit StoredFormReader(ColorKeys keys) : keys_(keys) {}

  std::vector<ColorTemplate> take() { return std::move(templates_); }

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool value) {
    flagValue_ = value;
    return scalar(Kind::Bool);
  }
  bool number_integer(Json::number_integer_t) { return scalar(Kind::Other); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(Kind::Other); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(Kind::Other); }
  bool binary(Json::binary_t&) { return scalar(Kind::Other); }
  bool string(std::string& value) {
    text_ = &value;
    return scalar(Kind::String);
  }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (where_ != Where::Skipped) key_ = keyOf(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Kind { Null, Bool, String, Other, Object, Array };
  enum class Key { Other, Id, Name, Colors, Hex, IsAutoNamed, IsLocked };
  enum class Where { Root, Templates, Template, Colors, Color, Skipped, Done };

  struct TemplateState {
    std::optional<Uuid> id;
    std::optional<std::string> name;
    bool haveColors = false;  // the last "colors" was an array of valid colours
    std::vector<ColorItem> colors;
  };
  struct ColorState {
    std::optional<Uuid> id;
    std::optional<std::string> name;
    std::optional<std::string> hex;
    bool autoNamedOk = true, lockedOk = true;
    bool isAutoNamed = false, isLocked = false;
  };

  static Key keyOf(std::string_view name) {
    if (name == "id") return Key::Id;
    if (name == "name") return Key::Name;
    if (name == "colors") return Key::Colors;
    if (name == "hex") return Key::Hex;
    if (name == "isAutoNamed") return Key::IsAutoNamed;
    if (name == "isLocked") return Key::IsLocked;
    return Key::Other;
  }

  std::optional<Uuid> uuidValue(Kind kind) const {
    if (kind != Kind::String) return std::nullopt;
    return parseUuid(*text_);
  }
  std::optional<std::string> stringValue(Kind kind) const {
    if (kind != Kind::String) return std::nullopt;
    return std::move(*text_);
  }
  // An optional flag: absent or null is false, a boolean itself, anything else an error.
  void flag(Kind kind, bool& ok, bool& value) const {
    ok = kind == Kind::Null || kind == Kind::Bool;
    value = kind == Kind::Bool && flagValue_;
  }

  // A complete value (a scalar, or a container that is being skipped) arrived in the current
  // place. Returns false when the stored form cannot be what it should be.
  bool value(Kind kind) {
    switch (where_) {
      case Where::Root:
      case Where::Templates:
      case Where::Done:
        return false;  // the top level is an array of objects, nothing else
      case Where::Template:
        switch (key_) {
          case Key::Id:
            tmpl_.id = uuidValue(kind);
            break;
          case Key::Name:
            tmpl_.name = stringValue(kind);
            break;
          case Key::Colors:
            tmpl_.haveColors = false;
            break;  // "colors" that is not an array
          default:
            break;
        }
        return true;
      case Where::Colors:
        colorsOk_ = false;  // an element that is not an object
        return true;
      case Where::Color:
        switch (key_) {
          case Key::Id:
            color_.id = uuidValue(kind);
            break;
          case Key::Name:
            color_.name = stringValue(kind);
            break;
          case Key::Hex:
            color_.hex = stringValue(kind);
            break;
          case Key::IsAutoNamed:
            if (keys_ == ColorKeys::Full) flag(kind, color_.autoNamedOk, color_.isAutoNamed);
            break;
          case Key::IsLocked:
            if (keys_ == ColorKeys::Full) flag(kind, color_.lockedOk, color_.isLocked);
            break;
          default:
            break;
        }
        return true;
      case Where::Skipped:
        return true;
    }
    return false;
  }

  bool scalar(Kind kind) { return where_ == Where::Skipped || value(kind); }

  bool open(Kind kind) {
    if (++depth_ > json::kMaxNesting) return false;
    if (where_ == Where::Skipped) {
      ++skipDepth_;
      return true;
    }
    Where next = Where::Skipped;
    if (where_ == Where::Root && kind == Kind::Array) {
      next = Where::Templates;
    } else if (where_ == Where::Templates && kind == Kind::Object) {
      tmpl_ = TemplateState{};
      next = Where::Template;
    } else if (where_ == Where::Template && key_ == Key::Colors && kind == Kind::Array) {
      tmpl_.colors.clear();
      colorsOk_ = true;
      next = Where::Colors;
    } else if (where_ == Where::Colors && kind == Kind::Object) {
      color_ = ColorState{};
      next = Where::Color;
    }
    if (next == Where::Skipped) {
      // A container where the stored form has none: note it as a value of the wrong type
      // (or fail at once) and skip its content.
      if (!value(kind)) return false;
      skipDepth_ = 1;
      skippedFrom_ = where_;
    }
    where_ = next;
    return true;
  }

  bool close() {
    --depth_;
    switch (where_) {
      case Where::Skipped:
        if (--skipDepth_ == 0) where_ = skippedFrom_;
        return true;
      case Where::Templates:
        where_ = Where::Done;
        return true;
      case Where::Template:
        if (!tmpl_.id || !tmpl_.name || !tmpl_.haveColors) return false;
        templates_.push_back(
            ColorTemplate{*tmpl_.id, std::move(*tmpl_.name), std::move(tmpl_.colors)});
        where_ = Where::Templates;
        return true;
      case Where::Colors:
        tmpl_.haveColors = colorsOk_;
        where_ = Where::Template;
        key_ = Key::Colors;
        return true;
      case Where::Color:
        if (color_.id && color_.name && color_.hex && color_.autoNamedOk && color_.lockedOk) {
          tmpl_.colors.push_back(ColorItem{*color_.id, std::move(*color_.name),
                                           std::move(*color_.hex), color_.isAutoNamed,
                                           color_.isLocked});
        } else {
          colorsOk_ = false;
        }
        where_ = Where::Colors;
        return true;
      default:
        return false;
    }
  }

  ColorKeys keys_;
  Where where_ = Where::Root;
  Where skippedFrom_ = Where::Root;
  size_t skipDepth_ = 0;
  size_t depth_ = 0;
  Key key_ = Key::Other;
  std::string* text_ = nullptr;
  bool flagValue_ = false;
  bool colorsOk_ = true;
  TemplateState tmpl_;
  ColorState color_;
  std::vector<ColorTemplate> templates_;
};

// A strict JSON reader for the stored form that reports the same events, and accepts exactly
// the texts, that the JSON library's parser does (RFC 8259, a leading byte-order mark, UTF-8
// checked, surrogate escapes paired, numbers that overflow a double refused), several times
// faster because it looks at each byte once and builds no token buffer. Nesting is bounded
// by the handler (open() refuses past json::kMaxNesting), so the recursion here is bounded too.
template <typename Handler>
class StrictJsonEvents {
 public:
  StrictJsonEvents(std::string_view text, Handler& handler)
      : p_(text.data()), end_(text.data() + text.size()), handler_(handler) {}

  bool run() {
    if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
          static_cast<unsigned char>(p_[2]) != 0xBF) {
        return false;
      }
      p_ += 3;
    }
    if (!value()) return false;
    skipWhitespace();
    return p_ == end_;
  }

 private:
  void skipWhitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  bool value() {
    skipWhitespace();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object();
      case '[':
        return array();
      case '"': {
        if (!string(text_)) return false;
        return handler_.string(text_);
      }
      case 't':
        return literal("true") && handler_.boolean(true);
      case 'f':
        return literal("false") && handler_.boolean(false);
      case 'n':
        return literal("null") && handler_.null();
      default:
        return number();
    }
  }

  bool object() {
    ++p_;
    if (!handler_.start_object(std::size_t(-1))) return false;
    skipWhitespace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return handler_.end_object();
    }
    while (true) {
      skipWhitespace();
      if (p_ == end_ || *p_ != '"' || !string(key_) || !handler_.key(key_)) return false;
      skipWhitespace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!value()) return false;
      skipWhitespace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return handler_.end_object();
    }
  }

  bool array() {
    ++p_;
    if (!handler_.start_array(std::size_t(-1))) return false;
    skipWhitespace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return handler_.end_array();
    }
    while (true) {
      if (!value()) return false;
      skipWhitespace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return handler_.end_array();
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const char* start = p_;
    bool integral = true;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    // Integers within 64 bits are exact; anything else is read as a double, and one that
    // overflows is refused.
    size_t digits = static_cast<size_t>(p_ - start) - (*start == '-');
    if (integral && digits <= 18) return handler_.number_integer(0);
    std::string token(start, p_);
    errno = 0;
    char* endPtr = nullptr;
    unsigned long long asUnsigned = 0;
    long long asSigned = 0;
    if (integral && *start != '-') {
      asUnsigned = std::strtoull(token.c_str(), &endPtr, 10);
      if (errno == 0) return handler_.number_unsigned(asUnsigned);
    } else if (integral) {
      asSigned = std::strtoll(token.c_str(), &endPtr, 10);
      if (errno == 0) return handler_.number_integer(asSigned);
    }
    double value = std::strtod(token.c_str(), &endPtr);
    if (!std::isfinite(value)) return false;
    return handler_.number_float(value, token);
  }

  static int hexValue(char c) { return hexDigitValue(c); }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int v = hexValue(p_[i]);
      if (v < 0) return false;
      out = out << 4 | static_cast<unsigned>(v);
    }
    p_ += 4;
    return true;
  }

  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the well-formed UTF-8 sequence at p_ (RFC 3629: no overlong forms, no encoded
  // surrogates, nothing past U+10FFFF), or 0.
  size_t utf8Length() const {
    auto at = [&](ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto cont = [&](ptrdiff_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
      return end_ - p_ > i && at(i) >= lo && at(i) <= hi;
    };
    unsigned char c = at(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  bool string(std::string& out) {
    ++p_;  // the opening quote
    out.clear();
    while (true) {
      const char* run = p_;
      while (p_ < end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        size_t n = utf8Length();
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
        continue;
      }
      // A backslash.
      if (++p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  Handler& handler_;
  std::string text_;
  std::string key_;
};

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
  // The parser stops at a NUL byte and would accept what came before it.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  StoredFormReader reader(keys);
  if (!StrictJsonEvents<StoredFormReader>(bytes, reader).run()) return std::nullopt;
  return reader.take();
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
