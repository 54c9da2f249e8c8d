#include "json/tree.h"

#include "json/writer.h"

namespace tintdock::json {

Json toTree(const Value& value) {
  switch (value.kind()) {
    case Kind::Array:
      return toTree(*value.asArray());
    case Kind::Object: {
      Json tree = Json::object();
      const Object object = *value.asObject();
      for (Member field : object) tree[std::string(field.key)] = toTree(field.value);
      return tree;
    }
    case Kind::Integer: {
      // The tree parser keeps integers without a sign as unsigned.
      int64_t number = *value.asInteger();
      if (number >= 0) return Json(static_cast<uint64_t>(number));
      return Json(number);
    }
    case Kind::Unsigned:
      return Json(*value.asUnsigned());
    case Kind::Real:
      return Json(*value.asNumber());
    case Kind::String:
      return Json(std::string(*value.asString()));
    case Kind::Boolean:
      return Json(*value.asBool());
    case Kind::Null:
      return Json(nullptr);
  }
  return Json();
}

Json toTree(const Array& value) {
  Json array = Json::array();
  for (Value item : value) array.push_back(toTree(item));
  return array;
}

Document documentOf(const Json& tree) {
  Document document;
  // A tree's text is always one JSON value; NaN and the infinities come back as null, and a
  // tree deeper than the reader's bound comes back as an empty document (null).
  if (!document.parse(dumpCompact(tree).value_or("null"))) document.parse("null");
  return document;
}

std::optional<Json> parse(std::string_view text, std::string* error, size_t maxNesting) {
  Parser parser(maxNesting);
  Document document;
  if (!document.parse(text, error, &parser)) return std::nullopt;
  return toTree(document.root());
}

void appendSortedText(std::string& out, const Value& value) {
  out.append(dumpCompact(toTree(value)).value_or("null"));
}

std::optional<std::string> dumpCompact(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tintdock::json
