// Tree-taking forms of product functions, for tests and fuzzers: they build a request or a list
// as a nlohmann tree and read a reply back as one. Each goes through the product's own entry
// point (the document form), so what is tested is what the programs run. Header only: a test
// includes it beside the product headers it already links.
#pragma once

#include <optional>
#include <string>

#include "json/reader.h"
#include "json/tree.h"
#include "legacy-host/legacy_colors.h"

namespace tintdock::legacy {

// getColors' reply as a tree.
inline json::Json colorsReply(const prefs::PreferencesDomain& preferences, const Log& log) {
  return json::parse(getColors(preferences, log)).value_or(json::Json());
}

// setColors for a list held as a tree; anything but an array builds no records, as an empty
// list does.
inline bool setColors(const json::Json& templates, const std::string& activeTemplateId,
                      prefs::PreferencesDomain& preferences, const Log& log) {
  json::Document document =
      json::documentOf(templates.is_array() ? templates : json::Json::array());
  return setColors(*document.root().asArray(), activeTemplateId, preferences, log);
}

}  // namespace tintdock::legacy
