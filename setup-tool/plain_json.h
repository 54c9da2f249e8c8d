// JSON as a person keeps it in a settings file, read and written back without surprises: plain
// JSON only (no comments, trailing commas, NaN, or a key given twice in one object), each
// object's members written again in their order and each number as its text had it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace tintdock::setup {

// Deepest nesting of arrays and objects taken: what the writer can write back, with room for
// the entries the tool adds.
inline constexpr size_t kMaxSettingsNesting = 56;

class PlainJson {
 public:
  enum class Status { Ok, NotUtf8, NotJson };

  // Parses `text`, which must outlive this object. On NotJson `error` says why.
  Status parse(std::string_view text, std::string* error);

  // The top-level value, after an Ok parse.
  json::Value root() const { return document_.root(); }

  // Writes `value`, a part of this document, where `writer` stands; skip() passes over one
  // without writing it. Together they must meet every value of the document once, in the
  // order of its text (a number's text is taken in turn from the document's numbers; in a
  // text with an integer beyond 64 bits every number is written from its value).
  void copy(json::Writer& writer, json::Value value) { write(writer, value, this); }
  void skip(json::Value value);

  // Writes `value` of any document, each number from its value: for messages.
  static void copyValue(json::Writer& writer, json::Value value) { write(writer, value, nullptr); }

 private:
  // Writes `value`, each number's text taken from `tokens` when given.
  static void write(json::Writer& writer, json::Value value, PlainJson* tokens);
  static void writeNumber(json::Writer& writer, json::Value value, PlainJson* tokens);

  json::Document document_;
  std::vector<std::string_view> numbers_;  // every number token of the text, in order
  size_t nextNumber_ = 0;
};

// The number tokens of a valid JSON text in text order, as views into it.
std::vector<std::string_view> numberTokens(std::string_view text);

}  // namespace tintdock::setup
