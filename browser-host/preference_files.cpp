#include "browser-host/preference_files.h"

#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "common/files.h"

namespace tintdock::browser {

namespace {

// One candidate file as read at this moment: its dictionary (when it is one) and its time.
struct Candidate {
  plist::ValuePtr dictionary;
  double time = 0;
};

// colorLastModified of a dictionary; a value of any other kind counts as no time.
double timestampOf(const plist::Value& dictionary) {
  const plist::Value* value = dictionary.find(kColorLastModifiedKey);
  if (!value) return 0;
  return value->number().value_or(0);
}

// The keys the host takes from the chosen file.
constexpr std::string_view kReadKeys[] = {kColorTemplatesKey, kActiveTemplateIdKey,
                                          kColorLastModifiedKey};
constexpr std::string_view kTimeKey[] = {kColorLastModifiedKey};

// The file at `path` with only `keys` of its dictionary built; the rest is checked, not kept.
Candidate readCandidate(const std::string& path, std::span<const std::string_view> keys) {
  prefs::Loaded loaded = prefs::loadKeys(path, keys);
  if (loaded.status != files::ReadStatus::Ok || !loaded.root || !loaded.root->isDictionary()) {
    return {};
  }
  double time = timestampOf(*loaded.root);
  return {std::move(loaded.root), time};
}

}  // namespace

std::string decimalText(double value) {
  char buf[64];
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e18) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
  } else {
    std::snprintf(buf, sizeof buf, "%.17g", value);
  }
  return buf;
}

PreferenceFiles makePreferenceFiles(std::string_view appDomain, std::string_view home,
                                    const prefs::PreferencesBackend& preferences, Log log) {
  PreferenceFiles store;
  store.appDomain = std::string(appDomain);
  store.sandboxPlistPath = prefs::containerDomainPath(home, store.appDomain);
  store.regularPlistPath = prefs::domainPath(home, store.appDomain);
  // Tested once: a container the main application creates later is only seen by the next host.
  store.sandboxPlistExists = files::fileExists(store.sandboxPlistPath);
  store.log = std::move(log);
  store.home = std::string(home);
  store.preferences = &preferences;
  return store;
}

double readPlistTimestamp(const std::string& path) { return readCandidate(path, kTimeKey).time; }

plist::ValuePtr readPreferencesPlist(const PreferenceFiles& store) {
  Candidate sandbox;
  if (store.sandboxPlistExists) sandbox = readCandidate(store.sandboxPlistPath, kReadKeys);
  Candidate regular = readCandidate(store.regularPlistPath, kReadKeys);

  // NaN compares as not greater, so a file whose time is not a number never wins on time.
  if (sandbox.time > regular.time) {
    emit(store.log, "Using sandbox plist (timestamp: " + decimalText(sandbox.time) + ")");
    return sandbox.dictionary;
  }
  if (regular.time > 0) {
    emit(store.log, "Using regular plist (timestamp: " + decimalText(regular.time) + ")");
    return regular.dictionary;
  }
  // Neither holds a positive time: the container copy is what the sandboxed application uses.
  return sandbox.dictionary ? sandbox.dictionary : regular.dictionary;
}

prefs::PreferencesDomain appDefaults(const PreferenceFiles& store) {
  return prefs::openDomain(store.home, store.appDomain, *store.preferences);
}

namespace {

std::optional<std::vector<model::ColorTemplate>> templatesOf(const plist::ValuePtr& dictionary) {
  if (!dictionary) return std::nullopt;
  const plist::Value* value = dictionary->find(kColorTemplatesKey);
  const plist::Data* data = value ? value->data() : nullptr;
  if (!data) return std::nullopt;
  return model::decodeTemplates(data->bytes);
}

std::optional<std::string> activeTemplateIdOf(const plist::ValuePtr& dictionary) {
  if (!dictionary) return std::nullopt;
  const plist::Value* value = dictionary->find(kActiveTemplateIdKey);
  if (const plist::String* text = value ? value->string() : nullptr) return text->text;
  return std::nullopt;
}

std::optional<double> lastModifiedOf(const plist::ValuePtr& dictionary) {
  if (!dictionary) return std::nullopt;
  const plist::Value* value = dictionary->find(kColorLastModifiedKey);
  return value ? value->number() : std::nullopt;
}

std::vector<model::ColorTemplate> defaultTemplates(const PreferenceFiles& store) {
  prefs::PreferencesDomain defaults = appDefaults(store);
  prefs::synchronize(defaults);
  if (auto bytes = prefs::dataForKey(defaults, kColorTemplatesKey)) {
    if (auto templates = model::decodeTemplates(*bytes)) return std::move(*templates);
  }
  return {};
}

std::optional<std::string> defaultActiveTemplateId(const PreferenceFiles& store) {
  return prefs::stringForKey(appDefaults(store), kActiveTemplateIdKey);
}

double defaultLastModified(const PreferenceFiles& store) {
  return prefs::doubleForKey(appDefaults(store), kColorLastModifiedKey);
}

}  // namespace

PreferencesSnapshot::PreferencesSnapshot(const PreferenceFiles& store)
    : store_(store), dictionary_(readPreferencesPlist(store)) {
  activeTemplateId_ = activeTemplateIdOf(dictionary_);
  if (!activeTemplateId_) activeTemplateId_ = defaultActiveTemplateId(store);
  auto time = lastModifiedOf(dictionary_);
  lastModified_ = time ? *time : defaultLastModified(store);
}

const std::vector<model::ColorTemplate>& PreferencesSnapshot::loadTemplates() {
  if (!templates_) {
    templates_ = templatesOf(dictionary_);
    if (!templates_) templates_ = defaultTemplates(store_);
    dictionary_.reset();  // everything has been taken from it
  }
  return *templates_;
}

}  // namespace tintdock::browser
