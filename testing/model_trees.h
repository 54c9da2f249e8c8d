// Tree-taking forms of product functions, for tests and fuzzers: they build a request or a list
// as a nlohmann tree and read a reply back as one. Each goes through the product's own entry
// point (the document form), so what is tested is what the programs run. Header only: a test
// includes it beside the product headers it already links.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/tree.h"
#include "template-model/template_model.h"

namespace tintdock::model {

// parseBrowserTemplates for a list held as a tree; anything but an array gives no records.
inline std::vector<ColorTemplate> parseBrowserTemplates(
    const Json& templates, const std::function<void(std::string_view)>& log) {
  json::Document document = json::documentOf(templates);
  std::optional<json::Array> array = document.root().asArray();
  if (!array) return {};
  return parseBrowserTemplates(*array, log);
}

}  // namespace tintdock::model
