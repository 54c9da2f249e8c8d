// Tree-taking forms of product functions, for tests and fuzzers: they build a request or a list
// as a nlohmann tree and read a reply back as one. Each goes through the product's own entry
// point (the document form), so what is tested is what the programs run. Header only: a test
// includes it beside the product headers it already links.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browser-host/commands.h"
#include "browser-host/template_update.h"
#include "json/reader.h"
#include "json/tree.h"
#include "testing/model_trees.h"

namespace tintdock::browser {

// handleMessage for a request held as a tree.
inline bool handleMessage(const json::Json& message, bool isRunning,
                          const CommandContext& context) {
  json::Document document = json::documentOf(message);
  return handleMessage(document.root(), isRunning, context);
}

// setColors for a list held as a tree; anything but an array stores nothing (storing it as an
// empty list would wipe the user's templates).
inline void setColors(const PreferenceFiles& store, const json::Json& templates,
                      const std::optional<std::string>& activeTemplateId, double lastModified) {
  if (!templates.is_array()) return;
  json::Document document = json::documentOf(templates);
  std::optional<json::Array> array = document.root().asArray();
  if (!array) return;
  setColors(store, *array, activeTemplateId, lastModified);
}

// The Mac's templates in wire form, in stored order.
inline json::Json templatesArray(const std::vector<model::ColorTemplate>& templates) {
  json::Json array = json::Json::array();
  for (const auto& t : templates) array.push_back(model::wireObjectTree(t));
  return array;
}

// colorsMessageText's message as a tree.
inline json::Json colorsMessage(const PreferenceFiles& store, size_t* count = nullptr) {
  return json::parse(colorsMessageText(store, count)).value_or(json::Json());
}

}  // namespace tintdock::browser
