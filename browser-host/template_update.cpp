#include "browser-host/template_update.h"

#include <utility>

#include "common/hex.h"
#include "unicode/unicode.h"

namespace tintdock::browser {

namespace {

constexpr const char* kTooManyTemplates = "setColors rejected: too many templates (";
constexpr const char* kSkippingTemplate = "setColors: skipping template '";
constexpr const char* kTooManyColors = "' \u2014 too many colors (";
constexpr const char* kWritingTo = "Writing to plist: ";
constexpr const char* kSavedPrefix = "Saved ";
constexpr const char* kSavedSuffix = " templates directly to plist file at ";
constexpr const char* kFailedWrite = "Failed to write plist: ";

// Trimmed at both ends, then cut to `limit` user-perceived characters, so that a flag or an
// emoji sequence is never split.
std::string cleanName(std::string_view name, size_t limit) {
  return std::string(unicode::prefixGraphemes(unicode::trimWhitespaceAndNewlines(name), limit));
}

std::optional<model::ColorItem> colorFrom(const json::Object& object) {
  model::BrowserObject color = model::readBrowserObject(object);
  if (!color.id || !color.name || !color.hex || !matchesHexPattern(*color.hex)) return std::nullopt;
  std::string cleaned = cleanName(*color.name, maxColorNameLength);
  if (cleaned.empty()) return std::nullopt;
  return model::ColorItem{*color.id, std::move(cleaned), std::string(*color.hex), color.isAutoNamed,
                          color.isLocked};
}

std::optional<model::ColorTemplate> templateFrom(const PreferenceFiles& store,
                                                 const json::Value& element) {
  std::optional<json::Object> object = element.asObject();
  if (!object) return std::nullopt;
  model::BrowserObject fields = model::readBrowserObject(*object);
  if (!fields.id || !fields.name || !fields.colors) return std::nullopt;
  std::optional<json::Array> colors = json::arrayOfObjects(*fields.colors);
  if (!colors) return std::nullopt;
  std::string cleaned = cleanName(*fields.name, maxTemplateNameLength);
  if (cleaned.empty()) return std::nullopt;
  if (colors->size() > maxColorsPerTemplate) {
    emit(store.log,
         kSkippingTemplate + cleaned + kTooManyColors + std::to_string(colors->size()) + ")");
    return std::nullopt;
  }
  model::ColorTemplate tmpl{*fields.id, std::move(cleaned), {}};
  tmpl.colors.reserve(colors->size());
  for (json::Value c : *colors) {
    if (auto color = colorFrom(*c.asObject())) {
      tmpl.colors.push_back(std::move(*color));
    }
  }
  return tmpl;
}

// The three values this host owns, in the order they are set.
std::vector<prefs::Change> changesFor(const std::vector<model::ColorTemplate>& templates,
                                      const std::optional<std::string>& activeTemplateId,
                                      double lastModified) {
  std::vector<prefs::Change> changes;
  // An encoding failure leaves the stored templates as they were.
  if (auto bytes = model::encodeTemplates(templates)) {
    changes.push_back({kColorTemplatesKey, plist::makeData(std::move(*bytes))});
  }
  if (activeTemplateId) {
    changes.push_back({kActiveTemplateIdKey, plist::makeString(*activeTemplateId)});
  }
  changes.push_back({kColorLastModifiedKey, plist::makeReal(lastModified)});
  return changes;
}

std::string targetPath(const PreferenceFiles& store) {
  if (!store.sandboxPlistExists) return store.regularPlistPath;
  // Only a strictly newer container copy wins; ties and missing times go to the regular file.
  double sandboxTime = readPlistTimestamp(store.sandboxPlistPath);
  double regularTime = readPlistTimestamp(store.regularPlistPath);
  return sandboxTime > regularTime ? store.sandboxPlistPath : store.regularPlistPath;
}

}  // namespace

bool matchesHexPattern(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() < 3 || hex.size() > 8) return false;
  for (char c : hex) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

void setColors(const PreferenceFiles& store, const json::Array& templates,
               const std::optional<std::string>& activeTemplateId, double lastModified) {
  if (templates.size() > maxTemplates) {
    emit(store.log, kTooManyTemplates + std::to_string(templates.size()) + ")");
    return;
  }
  std::vector<model::ColorTemplate> result;
  result.reserve(templates.size());
  for (json::Value object : templates) {
    if (auto tmpl = templateFrom(store, object)) result.push_back(std::move(*tmpl));
  }
  writeTemplatesToPlist(store, result, activeTemplateId, lastModified);
}

void writeTemplatesToPlist(const PreferenceFiles& store,
                           const std::vector<model::ColorTemplate>& templates,
                           const std::optional<std::string>& activeTemplateId,
                           double lastModified) {
  const std::string target = targetPath(store);
  emit(store.log, kWritingTo + target);

  // updateFile starts from the file's present dictionary (an empty one when it is missing or
  // damaged), so every key the main application keeps there is written back unchanged. A file
  // that exists but cannot be read is refused rather than replaced without its keys; that
  // counts as a failed write here.
  // The user's preferences folder normally exists; in a fresh home the first save creates it.
  if (target == store.regularPlistPath) {
    files::createDirectories(prefs::preferencesFolder(store.home));
  }
  files::WriteResult written =
      prefs::updateFile(target, changesFor(templates, activeTemplateId, lastModified));
  if (written.ok) {
    emit(store.log, kSavedPrefix + std::to_string(templates.size()) + kSavedSuffix + target);
    return;
  }
  emit(store.log, kFailedWrite + written.error);

  // Through the preferences layer instead; it too keeps the other keys, and it too refuses a
  // file it cannot read. Its outcome is not reported further.
  prefs::PreferencesDomain defaults = appDefaults(store);
  for (prefs::Change& change : changesFor(templates, activeTemplateId, lastModified)) {
    prefs::setValue(defaults, change.key, std::move(change.value));
  }
  prefs::synchronize(defaults);
}

}  // namespace tintdock::browser
