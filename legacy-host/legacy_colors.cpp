#include "legacy-host/legacy_colors.h"

#include <optional>
#include <vector>

#include "json/writer.h"
#include "legacy-host/app_preferences.h"
#include "template-model/template_model.h"

namespace tintdock::legacy {

namespace {

using model::ColorKeys;

constexpr const char* kReadFailed = "Failed to read colorTemplates using CFPreferences";
constexpr const char* kSaveFailed = "Failed to encode/save templates: ";

// Both values from one reading of the preferences, so that they come from the same save.
struct StoredValues {
  std::optional<std::vector<model::ColorTemplate>> templates;
  std::string activeTemplateId;
};

StoredValues readStoredValues(const prefs::PreferencesDomain& preferences) {
  static constexpr std::string_view kKeys[] = {kColorTemplatesKey, kActiveTemplateIdKey};
  std::vector<plist::ValuePtr> values = readPreferences(preferences, kKeys);
  StoredValues stored;
  if (const plist::Data* data = values[0] ? values[0]->data() : nullptr) {
    stored.templates = model::decodeTemplates(data->bytes, ColorKeys::Basic);
  }
  if (const plist::String* text = values[1] ? values[1]->string() : nullptr) {
    stored.activeTemplateId = text->text;
  }
  return stored;
}

}  // namespace

std::string getColors(const prefs::PreferencesDomain& preferences, const Log& log) {
  // One message covers a missing value, a value of another type and an undecodable list.
  StoredValues stored = readStoredValues(preferences);
  std::vector<model::ColorTemplate> templates;
  if (stored.templates) {
    templates = std::move(*stored.templates);
  } else {
    log(kReadFailed);
  }
  log("Read " + std::to_string(templates.size()) + " templates via CFPreferences");

  return json::objectText([&](json::Writer& writer) {
    writer.key("activeTemplateId");
    writer.string(stored.activeTemplateId);
    writer.key("templates");
    model::writeTemplatesWire(writer, templates, ColorKeys::Basic);
    writer.key("type");
    writer.string("colors");
  });
}

bool setColors(const json::Array& templates, const std::string& activeTemplateId,
               prefs::PreferencesDomain& preferences, const Log& log) {
  std::vector<model::ColorTemplate> records = model::parseBrowserTemplates(templates, log);
  std::optional<std::string> encoded = model::encodeTemplates(records, ColorKeys::Basic);
  if (!encoded) {
    log(std::string(kSaveFailed) + "the templates could not be encoded as JSON");
    return false;
  }
  // The id is stored as the extension sent it, whether or not it names one of the templates.
  setPreference(preferences, kColorTemplatesKey, plist::makeData(std::move(*encoded)));
  setPreference(preferences, kActiveTemplateIdKey, plist::makeString(activeTemplateId));
  // Without a preferences daemon to hold the values, a failed write means nothing was saved:
  // report it rather than answer success.
  if (!savePreferences(preferences)) {
    log(std::string(kSaveFailed) + "the preferences file could not be written");
    return false;
  }
  log("Saved " + std::to_string(records.size()) + " templates from Chrome to Mac preferences");
  return true;
}

}  // namespace tintdock::legacy
