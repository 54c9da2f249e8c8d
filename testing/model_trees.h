// Tree-taking forms of product functions, for tests and fuzzers: they build a request or a list
// as a nlohmann tree and read a reply back as one. Each goes through the product's own entry
// point (the document form), so what is tested is what the programs run. Header only: a test
// includes it beside the product headers it already links.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "json/reader.h"
#include "json/tree.h"
#include "json/writer.h"
#include "template-model/template_model.h"

namespace tintdock::model {

using json::Json;

// parseBrowserTemplates for a list held as a tree; anything but an array gives no records.
inline std::vector<ColorTemplate> parseBrowserTemplates(const Json& templates, const Log& log) {
  json::Document document = json::documentOf(templates);
  std::optional<json::Array> array = document.root().asArray();
  if (!array) return {};
  return parseBrowserTemplates(*array, log);
}

// writeTemplatesWire's text for `templates`, alone.
inline std::string templatesWireText(const std::vector<ColorTemplate>& templates,
                                     ColorKeys keys = ColorKeys::Full) {
  std::string out;
  json::Writer writer(out);
  writeTemplatesWire(writer, templates, keys);
  return out;
}

// The wire form of one template as a tree, built field by field from the record without the
// product's writer: the reference that the written wire form is checked against.
inline Json wireObjectTree(const ColorTemplate& tmpl, ColorKeys keys = ColorKeys::Full) {
  Json colors = Json::array();
  for (const ColorItem& color : tmpl.colors) {
    Json object = {{"id", UuidText(color.id).text()}, {"name", color.name}, {"hex", color.hex}};
    if (keys == ColorKeys::Full) {
      object["isAutoNamed"] = color.isAutoNamed;
      object["isLocked"] = color.isLocked;
    }
    colors.push_back(std::move(object));
  }
  return {{"id", UuidText(tmpl.id).text()}, {"name", tmpl.name}, {"colors", std::move(colors)}};
}

}  // namespace tintdock::model
