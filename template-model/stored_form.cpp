#include "template-model/stored_form.h"

namespace tintdock::model {

namespace {

using json::Array;
using json::Object;
using json::Value;

bool textOf(Value value, std::string_view& out) {
  std::optional<std::string_view> text = value.asString();
  if (!text) return false;
  out = *text;
  return true;
}

bool idOf(Value value, const StoredFormRules& rules, std::string_view& text, Uuid& uuid) {
  if (!textOf(value, text)) return false;
  if (!rules.idsAreUuids) return true;
  std::optional<Uuid> parsed = parseUuid(text);
  if (!parsed) return false;
  uuid = *parsed;
  return true;
}

// An optional flag: absent or null is false, a boolean itself, anything else spoils the colour.
bool flagOf(Value value, bool& out) {
  if (value.isNull()) {
    out = false;
    return true;
  }
  std::optional<bool> flag = value.asBool();
  if (!flag) return false;
  out = *flag;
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
  std::optional<Array> colors;
  for (auto field : object) {
    std::string_view key = field.key;
    if (key == "id") {
      haveId = idOf(field.value, rules, tmpl.id, tmpl.uuid);
    } else if (key == "name") {
      haveName = textOf(field.value, tmpl.name);
    } else if (key == "colors") {
      colors = field.value.asArray();
    }
  }
  if (!haveId || !haveName || !colors) return false;
  tmpl.colorCount = colors->size();
  visitor.storedTemplate(tmpl);
  for (Value item : *colors) {
    std::optional<Object> color = item.asObject();
    if (!color || !readColor(*color, rules, visitor)) return false;
  }
  return true;
}

}  // namespace

bool readStoredForm(std::string_view bytes, const StoredFormRules& rules,
                    StoredFormVisitor& visitor, size_t readableAfter) {
  json::Document document;
  if (!document.parse(bytes, nullptr, nullptr, readableAfter)) return false;
  std::optional<Array> templates = document.root().asArray();
  if (!templates) return false;
  visitor.templateCount(templates->size());
  for (Value item : *templates) {
    std::optional<Object> object = item.asObject();
    if (!object || !readTemplate(*object, rules, visitor)) return false;
  }
  return true;
}

}  // namespace tintdock::model
