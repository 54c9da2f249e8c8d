// Storing the templates the browser extension sends: limits, name trimming, the colour-value
// check, and the write into the main application's preference file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser-host/preference_files.h"
#include "template-model/template_model.h"

namespace tintdock::browser {

inline constexpr size_t maxTemplates = 500;
inline constexpr size_t maxTemplateNameLength = 100;  // user-perceived characters
inline constexpr size_t maxColorsPerTemplate = 200;
inline constexpr size_t maxColorNameLength = 100;

// Whole-text match of ^#?[0-9A-Fa-f]{3,8}$ (ASCII digits only).
bool matchesHexPattern(std::string_view hex);

// Checks `templates` (the request's array, whose every element is an object; the caller makes
// sure) against the limits, drops what does not qualify, and writes the rest. The records are
// built straight from the request's document. Runs on the main thread. Outcomes are reported
// only through store.log.
void setColors(const PreferenceFiles& store, const json::Array& templates,
               const std::optional<std::string>& activeTemplateId, double lastModified);

// Writes the three keys into the newer preference file (regular on ties), keeping every other
// key, atomically; falls back to appDefaults when that fails.
void writeTemplatesToPlist(const PreferenceFiles& store,
                           const std::vector<model::ColorTemplate>& templates,
                           const std::optional<std::string>& activeTemplateId, double lastModified);

}  // namespace tintdock::browser
