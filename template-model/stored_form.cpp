#include "stored_form.h"

namespace tintdock::model {

namespace {

using json::Array;
using json::Element;
using json::Object;
using simdjson::dom::element_type;

bool textOf(Element value, std::string_view& out) {
  if (value.type() != element_type::STRING) return false;
  out = value.get_string().value_unsafe();
  return true;
}

bool idOf(Element value, const StoredFormRules& rules, std::string_view& text, Uuid& uuid) {
  if (!textOf(value, text)) return false;
  if (!rules.idsAreUuids) return true;
  std::optional<Uuid> parsed = parseUuid(text);
  if (!parsed) return false;
  uuid = *parsed;
  return true;
}

// An optional flag: absent or null is false, a boolean itself, anything else spoils the colour.
bool flagOf(Element value, bool& out) {
  if (value.type() == element_type::NULL_VALUE) {
    out = false;
    return true;
  }
  if (value.type() != element_type::BOOL) return false;
  out = value.get_bool().value_unsafe();
  return true;
}

// Each object is walked once, member by member, so that a later member of the same name
// replaces an earlier one exactly as in a tree. A member of the wrong type is only remembered:
// a later one of the same name may still make it right.
bool readColor(Object object, const StoredFormRules& rules, StoredFormVisitor& visitor) {
  StoredColor color;
  bool haveId = false, haveName = false, haveHex = false;
  bool autoNamedOk = true, lockedOk = true;
  for (auto field : object) {
    std::string_view key = field.key;
    if (key == "id") {
      haveId = idOf(field.value, rules, color.id, color.uuid);
    } else if (key == "name") {
      haveName = textOf(field.value, color.name);
    } else if (key == "hex") {
      haveHex = textOf(field.value, color.hex);
    } else if (rules.readFlags && key == "isAutoNamed") {
      autoNamedOk = flagOf(field.value, color.isAutoNamed);
    } else if (rules.readFlags && key == "isLocked") {
      lockedOk = flagOf(field.value, color.isLocked);
    }
  }
  if (!haveId || !haveName || !haveHex || !autoNamedOk || !lockedOk) return false;
  visitor.storedColor(color);
  return true;
}

bool readTemplate(Object object, const StoredFormRules& rules, StoredFormVisitor& visitor) {
  StoredTemplate tmpl;
  bool haveId = false, haveName = false;
  Array colors;
  bool haveColors = false;
  for (auto field : object) {
    std::string_view key = field.key;
    if (key == "id") {
      haveId = idOf(field.value, rules, tmpl.id, tmpl.uuid);
    } else if (key == "name") {
      haveName = textOf(field.value, tmpl.name);
    } else if (key == "colors") {
      haveColors = field.value.type() == element_type::ARRAY;
      if (haveColors) colors = field.value.get_array().value_unsafe();
    }
  }
  if (!haveId || !haveName || !haveColors) return false;
  tmpl.colorCount = colors.size();
  visitor.storedTemplate(tmpl);
  for (Element item : colors) {
    if (item.type() != element_type::OBJECT) return false;
    if (!readColor(item.get_object().value_unsafe(), rules, visitor)) return false;
  }
  return true;
}

}  // namespace

bool readStoredForm(std::string_view bytes, const StoredFormRules& rules,
                    StoredFormVisitor& visitor, json::Parser* parser, size_t readableAfter) {
  json::Document document;
  if (!document.parse(bytes, nullptr, parser, readableAfter)) return false;
  Element root = document.root();
  if (root.type() != element_type::ARRAY) return false;
  Array templates = root.get_array().value_unsafe();
  visitor.templateCount(templates.size());
  for (Element item : templates) {
    if (item.type() != element_type::OBJECT) return false;
    if (!readTemplate(item.get_object().value_unsafe(), rules, visitor)) return false;
  }
  return true;
}

}  // namespace tintdock::model
