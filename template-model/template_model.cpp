#include "template_model.h"

#include <utility>

#include "common/hex.h"
#include "json/writer.h"
#include "stored_form.h"

namespace tintdock::model {

namespace {

// The UUID's text, quoted, as a JSON value to hand to a writer.
class QuotedUuid {
 public:
  explicit QuotedUuid(const Uuid& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t at = 0;
    text_[at++] = '"';
    for (size_t i = 0; i < id.bytes.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) text_[at++] = '-';
      text_[at++] = kHex[id.bytes[i] >> 4];
      text_[at++] = kHex[id.bytes[i] & 0xF];
    }
    text_[at++] = '"';
  }
  std::string_view json() const { return std::string_view(text_, sizeof text_); }

 private:
  char text_[kUuidTextLength + 2];
};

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

}  // namespace

namespace {

// Builds the host's records from the stored form's reader.
class TemplateCollector : public StoredFormVisitor {
 public:
  std::vector<ColorTemplate> templates;

  void templateCount(size_t count) override { templates.reserve(count); }
  void storedTemplate(const StoredTemplate& tmpl) override {
    ColorTemplate& added = templates.emplace_back();
    added.id = tmpl.uuid;
    added.name = tmpl.name;
    added.colors.reserve(tmpl.colorCount);
  }
  void storedColor(const StoredColor& color) override {
    templates.back().colors.push_back(ColorItem{color.uuid, std::string(color.name),
                                                std::string(color.hex), color.isAutoNamed,
                                                color.isLocked});
  }
};

}  // namespace

std::optional<std::vector<ColorTemplate>> decodeTemplates(std::string_view bytes, ColorKeys keys,
                                                          json::Parser* parser) {
  TemplateCollector collector;
  const StoredFormRules& rules = keys == ColorKeys::Full ? kHelperRules : kLegacyHostRules;
  if (!readStoredForm(bytes, rules, collector, parser)) return std::nullopt;
  return std::move(collector.templates);
}

std::optional<std::string> encodeTemplates(const std::vector<ColorTemplate>& templates,
                                           ColorKeys keys) {
  // Written directly rather than through a JSON tree: the shape is fixed and this runs for
  // every save of up to 500 x 200 colours. The members keep the stored form's order.
  std::string out;
  size_t estimate = 2;
  for (const auto& t : templates) estimate += 80 + t.name.size() + t.colors.size() * 120;
  out.reserve(estimate);
  json::Writer writer(out);
  writer.beginArray();
  for (const ColorTemplate& t : templates) {
    writer.beginObject(json::KeyOrder::AsWritten);
    writer.key("id");
    writer.raw(QuotedUuid(t.id).json());
    writer.key("name");
    writer.string(t.name);
    writer.key("colors");
    writer.beginArray();
    for (const ColorItem& c : t.colors) {
      writer.beginObject(json::KeyOrder::AsWritten);
      writer.key("id");
      writer.raw(QuotedUuid(c.id).json());
      writer.key("name");
      writer.string(c.name);
      writer.key("hex");
      writer.string(c.hex);
      if (keys == ColorKeys::Full) {
        writer.key("isAutoNamed");
        writer.boolean(c.isAutoNamed);
        writer.key("isLocked");
        writer.boolean(c.isLocked);
      }
      writer.endObject();
    }
    writer.endArray();
    writer.endObject();
  }
  writer.endArray();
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

void appendTemplatesWire(std::string& out, const std::vector<ColorTemplate>& templates,
                         ColorKeys keys) {
  json::Writer writer(out);
  writeTemplatesWire(writer, templates, keys);
}

void writeTemplatesWire(json::Writer& writer, const std::vector<ColorTemplate>& templates,
                        ColorKeys keys) {
  size_t estimate = 2;
  for (const auto& t : templates) estimate += 80 + t.name.size() + t.colors.size() * 130;
  writer.reserve(estimate);
  writer.beginArray();
  for (const ColorTemplate& t : templates) {
    writer.beginObject();
    writer.key("colors");
    writer.beginArray();
    for (const ColorItem& c : t.colors) {
      writer.beginObject();
      writer.key("hex");
      writer.string(c.hex);
      writer.key("id");
      writer.raw(QuotedUuid(c.id).json());
      if (keys == ColorKeys::Full) {
        writer.key("isAutoNamed");
        writer.boolean(c.isAutoNamed);
        writer.key("isLocked");
        writer.boolean(c.isLocked);
      }
      writer.key("name");
      writer.string(c.name);
      writer.endObject();
    }
    writer.endArray();
    writer.key("id");
    writer.raw(QuotedUuid(t.id).json());
    writer.key("name");
    writer.string(t.name);
    writer.endObject();
  }
  writer.endArray();
}

namespace {

// The offending object in the log line: its compact text with sorted keys.
std::string render(const json::Value& value) {
  return json::dumpCompact(json::toTree(value)).value_or("<unprintable>");
}

}  // namespace

BrowserObject readBrowserObject(const json::Object& object) {
  BrowserObject fields;
  for (auto field : object) {
    std::string_view key = field.key;
    if (key == "id") {
      fields.id = uuidValue(field.value);
    } else if (key == "name") {
      fields.name = field.value.asString();
    } else if (key == "hex") {
      fields.hex = field.value.asString();
    } else if (key == "colors") {
      fields.colors = field.value;
    } else if (key == "isAutoNamed") {
      fields.isAutoNamed = field.value.asBool().value_or(false);
    } else if (key == "isLocked") {
      fields.isLocked = field.value.asBool().value_or(false);
    }
  }
  return fields;
}

std::vector<ColorTemplate> parseBrowserTemplates(const json::Array& templates,
                                                 const std::function<void(std::string_view)>& log) {
  static constexpr const char* kFailedTemplate = "Failed to parse template: ";
  static constexpr const char* kFailedColor = "Failed to parse color: ";
  auto emit = [&](const char* prefix, const json::Value& offending) {
    if (log) log(std::string(prefix) + render(offending));
  };

  std::vector<ColorTemplate> result;
  result.reserve(templates.size());
  for (json::Value element : templates) {
    BrowserObject fields;
    std::optional<json::Array> colors;
    if (std::optional<json::Object> object = element.asObject()) {
      fields = readBrowserObject(*object);
      if (fields.colors) colors = json::arrayOfObjects(*fields.colors);
    }
    if (!fields.id || !fields.name || !colors) {
      emit(kFailedTemplate, element);
      continue;
    }
    ColorTemplate tmpl{*fields.id, std::string(*fields.name), {}};
    tmpl.colors.reserve(colors->size());
    for (json::Value c : *colors) {
      BrowserObject color = readBrowserObject(*c.asObject());
      if (!color.id || !color.name || !color.hex) {
        emit(kFailedColor, c);
        continue;
      }
      tmpl.colors.push_back(
          ColorItem{*color.id, std::string(*color.name), std::string(*color.hex)});
    }
    result.push_back(std::move(tmpl));
  }
  return result;
}

}  // namespace tintdock::model
