#include "prefs/preferences.h"

#include <utility>

#include "prefs/backend.h"

namespace tintdock::prefs {

PreferencesDomain openDomain(std::string_view home, std::string_view domain,
                             const PreferencesBackend& backend) {
  return {domainPath(home, domain), {}, std::string(domain), &backend};
}

plist::ValuePtr copyValue(const PreferencesDomain& domain, std::string_view key) {
  for (const Change& change : domain.pending) {
    if (change.key == key) return change.value;
  }
  return domain.backend->copyValue(domain, key);
}

std::vector<plist::ValuePtr> copyValues(const PreferencesDomain& domain,
                                        std::span<const std::string_view> keys) {
  std::vector<plist::ValuePtr> values = domain.backend->copyValues(domain, keys);
  for (size_t i = 0; i < keys.size(); ++i) {
    for (const Change& change : domain.pending) {
      if (change.key == keys[i]) values[i] = change.value;
    }
  }
  return values;
}

std::optional<std::string> dataForKey(const PreferencesDomain& domain, std::string_view key) {
  plist::ValuePtr value = copyValue(domain, key);
  if (!value || !value->data()) return std::nullopt;
  return value->data()->bytes;
}

std::optional<std::string> stringForKey(const PreferencesDomain& domain, std::string_view key) {
  plist::ValuePtr value = copyValue(domain, key);
  if (!value || !value->string()) return std::nullopt;
  return value->string()->text;
}

double doubleForKey(const PreferencesDomain& domain, std::string_view key) {
  plist::ValuePtr value = copyValue(domain, key);
  if (!value) return 0;
  return value->number().value_or(0);
}

bool boolForKey(const PreferencesDomain& domain, std::string_view key) {
  plist::ValuePtr value = copyValue(domain, key);
  if (!value) return false;
  if (const bool* b = std::get_if<bool>(&value->v)) return *b;
  // User defaults read a stored number as a boolean too.
  if (std::optional<double> n = value->number()) return *n != 0;
  return false;
}

void setValue(PreferencesDomain& domain, std::string_view key, plist::ValuePtr value) {
  for (Change& change : domain.pending) {
    if (change.key == key) {
      change.value = std::move(value);
      return;
    }
  }
  domain.pending.push_back({std::string(key), std::move(value)});
}

bool synchronize(PreferencesDomain& domain) {
  if (domain.pending.empty()) return true;
  if (!domain.backend->store(domain, domain.pending)) return false;
  domain.pending.clear();
  return true;
}

}  // namespace tintdock::prefs
