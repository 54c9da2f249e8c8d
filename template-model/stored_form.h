// The one reader of the stored form of the colour templates (compact JSON held as data under
// colorTemplates), used by all three programs. What differs between them is written down here,
// as the rules each one reads with:
//
//   TintDockHelper  ids must be UUID text; reads the isAutoNamed and isLocked flags (an absent or
//                   null flag is false, a flag of any other type spoils the list).
//   TintdockHost    ids must be UUID text; never looks at the two flags (it never stored them).
//   TintdockMCP     ids are plain text, kept as stored (it never writes the list back and matches
//                   brandTemplateId and activeTemplateId against them as text); never looks at
//                   the two flags.
//
// Shared by all: the whole text must be one JSON value under the reader's rules (json/reader.h);
// the top level is an array of template objects, each with a string "id", a string "name" and
// a "colors" array of colour objects, each with a string "id", "name" and "hex"; unknown keys
// are ignored; of a key given twice the last one counts. All or nothing: one element of the
// wrong shape anywhere and nothing is read.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/reader.h"
#include "template-model/uuid.h"

namespace tintdock::model {

struct StoredFormRules {
  bool idsAreUuids = true;
  bool readFlags = true;
};

inline constexpr StoredFormRules kHelperRules{true, true};
inline constexpr StoredFormRules kLegacyHostRules{true, false};
inline constexpr StoredFormRules kMcpRules{false, false};

// One colour as read. The texts point into the parsed document and are valid only during the
// call that receives them. `uuid` is set only under idsAreUuids; the flags only under readFlags.
struct StoredColor {
  std::string_view id;
  Uuid uuid;
  std::string_view name;
  std::string_view hex;
  bool isAutoNamed = false;
  bool isLocked = false;
};

struct StoredTemplate {
  std::string_view id;
  Uuid uuid;
  std::string_view name;
  size_t colorCount = 0;
};

// Receives the records in stored order: each template, then its colours. A decode that fails
// part-way has already delivered some records: the caller throws them away.
class StoredFormVisitor {
 public:
  virtual ~StoredFormVisitor() = default;
  virtual void templateCount(size_t count) { (void)count; }
  virtual void storedTemplate(const StoredTemplate& tmpl) = 0;
  virtual void storedColor(const StoredColor& color) = 0;
};

// Reads `bytes` under `rules`, handing each record to `visitor`. False when the text is not a
// stored form. `readableAfter` as for json::Document::parse: a text followed by
// json::kReadPadding readable bytes is read where it lies.
bool readStoredForm(std::string_view bytes, const StoredFormRules& rules,
                    StoredFormVisitor& visitor, size_t readableAfter = 0);

}  // namespace tintdock::model
