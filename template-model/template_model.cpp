#include "template-model/template_model.h"

#include <algorithm>
#include <array>
#include <utility>

#include "json/writer.h"
#include "template-model/stored_form.h"

namespace tintdock::model {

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

std::optional<std::vector<ColorTemplate>> decodeTemplates(std::string_view bytes, ColorKeys keys) {
  TemplateCollector collector;
  const StoredFormRules& rules = keys == ColorKeys::Full ? kHelperRules : kLegacyHostRules;
  if (!readStoredForm(bytes, rules, collector)) return std::nullopt;
  return std::move(collector.templates);
}

namespace {

// Both forms of the records are written from one table of their fields. The stored form keeps
// the fields in the table's order; the wire form writes them in ascending order of their keys,
// as every object of the hosts' replies is written (json::KeyOrder::Sorted). With
// ColorKeys::Basic neither form carries the two flags.
struct Form {
  json::KeyOrder order;
  ColorKeys keys;
};

template <typename Record>
struct Field {
  std::string_view key;
  void (*write)(json::Writer& writer, const Record& record, const Form& form);
  bool isFlag = false;  // written only with ColorKeys::Full
};

constexpr auto kColorFields = std::to_array<Field<ColorItem>>({
    {"id",
     [](json::Writer& w, const ColorItem& c, const Form&) { w.raw(UuidText(c.id).quoted()); }},
    {"name", [](json::Writer& w, const ColorItem& c, const Form&) { w.string(c.name); }},
    {"hex", [](json::Writer& w, const ColorItem& c, const Form&) { w.string(c.hex); }},
    {"isAutoNamed",
     [](json::Writer& w, const ColorItem& c, const Form&) { w.boolean(c.isAutoNamed); },
     /*isFlag=*/true},
    {"isLocked", [](json::Writer& w, const ColorItem& c, const Form&) { w.boolean(c.isLocked); },
     /*isFlag=*/true},
});

void writeColors(json::Writer& writer, const ColorTemplate& tmpl, const Form& form);

constexpr auto kTemplateFields = std::to_array<Field<ColorTemplate>>({
    {"id",
     [](json::Writer& w, const ColorTemplate& t, const Form&) { w.raw(UuidText(t.id).quoted()); }},
    {"name", [](json::Writer& w, const ColorTemplate& t, const Form&) { w.string(t.name); }},
    {"colors", writeColors},
});

template <typename Record, size_t N>
constexpr std::array<Field<Record>, N> sortedByKey(std::array<Field<Record>, N> fields) {
  std::sort(fields.begin(), fields.end(),
            [](const Field<Record>& a, const Field<Record>& b) { return a.key < b.key; });
  return fields;
}

constexpr auto kColorWireFields = sortedByKey(kColorFields);
constexpr auto kTemplateWireFields = sortedByKey(kTemplateFields);

// Field I of `kFields`, its key and its write known at compile time, so that both are inlined:
// this runs for every colour of a reply or a save of up to 100 000 colours.
template <const auto& kFields, size_t I, typename Record>
void writeField(json::Writer& writer, const Record& record, const Form& form) {
  constexpr const auto& field = kFields[I];
  if (field.isFlag && form.keys == ColorKeys::Basic) return;
  constexpr std::string_view key = field.key;
  writer.key(key);
  field.write(writer, record, form);
}

template <const auto& kFields, typename Record, size_t... I>
void writeFields(json::Writer& writer, const Record& record, const Form& form,
                 std::index_sequence<I...>) {
  (writeField<kFields, I>(writer, record, form), ...);
}

// One object with the fields of `kFields` in its order.
template <const auto& kFields, typename Record>
void writeRecord(json::Writer& writer, const Record& record, const Form& form) {
  writer.beginObject(form.order);
  writeFields<kFields>(writer, record, form, std::make_index_sequence<kFields.size()>());
  writer.endObject();
}

template <const auto& kFields, typename Record>
void writeArray(json::Writer& writer, const std::vector<Record>& records, const Form& form) {
  writer.beginArray();
  for (const Record& record : records) writeRecord<kFields>(writer, record, form);
  writer.endArray();
}

void writeColors(json::Writer& writer, const ColorTemplate& tmpl, const Form& form) {
  if (form.order == json::KeyOrder::Sorted) {
    writeArray<kColorWireFields>(writer, tmpl.colors, form);
  } else {
    writeArray<kColorFields>(writer, tmpl.colors, form);
  }
}

void writeTemplates(json::Writer& writer, const std::vector<ColorTemplate>& templates,
                    const Form& form) {
  if (form.order == json::KeyOrder::Sorted) {
    writeArray<kTemplateWireFields>(writer, templates, form);
  } else {
    writeArray<kTemplateFields>(writer, templates, form);
  }
}

// Room for the text of `templates`, so that a large list is written without regrowing.
size_t estimatedSize(const std::vector<ColorTemplate>& templates, size_t perColor) {
  size_t estimate = 2;
  for (const auto& t : templates) estimate += 80 + t.name.size() + t.colors.size() * perColor;
  return estimate;
}

}  // namespace

std::optional<std::string> encodeTemplates(const std::vector<ColorTemplate>& templates,
                                           ColorKeys keys) {
  // Written directly rather than through a JSON tree: the shape is fixed and this runs for
  // every save of up to 500 x 200 colours.
  std::string out;
  out.reserve(estimatedSize(templates, 120));
  json::Writer writer(out);
  writeTemplates(writer, templates, {json::KeyOrder::AsWritten, keys});
  return out;
}

void writeTemplatesWire(json::Writer& writer, const std::vector<ColorTemplate>& templates,
                        ColorKeys keys) {
  writer.reserve(estimatedSize(templates, 130));
  writeTemplates(writer, templates, {json::KeyOrder::Sorted, keys});
}

namespace {

// The offending object in the log line: its compact text with sorted keys.
std::string render(const json::Value& value) {
  std::string text;
  json::appendSortedText(text, value);
  return text;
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

std::vector<ColorTemplate> parseBrowserTemplates(const json::Array& templates, const Log& log) {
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
