// The colour-template records shared by both browser hosts, their stored form (compact JSON
// held as data under colorTemplates) and their wire form (objects inside native messages).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "json/reader.h"
#include "json/writer.h"
#include "template-model/uuid.h"

namespace tintdock::model {

struct ColorItem {
  Uuid id;
  std::string name;
  std::string hex;  // verbatim
  bool isAutoNamed = false;
  bool isLocked = false;
  bool operator==(const ColorItem&) const = default;
};

struct ColorTemplate {
  Uuid id;
  std::string name;
  std::vector<ColorItem> colors;
  bool operator==(const ColorTemplate&) const = default;
};

// Which colour keys a host reads and writes: TintDockHelper all five, TintdockHost only
// "id", "name" and "hex" (it never reads or writes the two flags).
enum class ColorKeys { Full, Basic };

// Decodes the stored form: all or nothing. Nothing on malformed JSON, a top level that is not
// an array, or any element at any depth that is missing a key or has a wrongly typed value or
// an invalid UUID text.
// The reading rules are those of stored_form.h.
std::optional<std::vector<ColorTemplate>> decodeTemplates(std::string_view bytes,
                                                          ColorKeys keys = ColorKeys::Full);

// Compact stored form, ids in upper case. Nothing only if the writer fails.
std::optional<std::string> encodeTemplates(const std::vector<ColorTemplate>& templates,
                                           ColorKeys keys = ColorKeys::Full);

// The wire form of `templates` as the next value of `writer`: a JSON array of template objects
// with the stored form's content, each object's keys in ascending order, ids in upper case.
void writeTemplatesWire(json::Writer& writer, const std::vector<ColorTemplate>& templates,
                        ColorKeys keys = ColorKeys::Full);

// What the hosts read of a template or colour object that the browser extension sent. The
// object is walked once; of a key given twice the last one counts, as in a tree. The texts
// point into the request's document.
struct BrowserObject {
  std::optional<Uuid> id;                // "id": a string holding UUID text
  std::optional<std::string_view> name;  // "name": a string
  std::optional<std::string_view> hex;   // "hex": a string
  std::optional<json::Value> colors;     // "colors": a value of any kind
  bool isAutoNamed = false;              // "isAutoNamed" is the JSON value true
  bool isLocked = false;                 // "isLocked" is the JSON value true
};
BrowserObject readBrowserObject(const json::Object& object);

// TintdockHost: builds records from the "templates" array of a setColors message, skipping
// (and logging "Failed to parse template: ..." / "Failed to parse color: ...") what it cannot
// use. Never fails. The host passes only arrays of objects; an element of another kind is
// skipped and logged as a template. Read straight from the request's document: a request of a
// megabyte is never copied into a tree.
std::vector<ColorTemplate> parseBrowserTemplates(const json::Array& templates, const Log& log);

}  // namespace tintdock::model
