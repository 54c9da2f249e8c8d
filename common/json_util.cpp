#include "json_util.h"

#include <cstring>

namespace tintdock::json {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string describe(simdjson::error_code code, size_t maxNesting) {
  if (code == simdjson::DEPTH_ERROR) {
    return "arrays and objects nest deeper than " + std::to_string(maxNesting);
  }
  return simdjson::error_message(code);
}

// Depth of the deepest array or object in `text` beyond `limit`, counting brackets outside
// strings. Guards the tree parser's fallback: its writer and destructor recurse.
bool nestsDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The tree parser's reading of `text`, for the rare document the fast reader refuses on a
// number (an integer beyond 64 bits): it reads such integers as doubles. Nothing when it
// refuses the text too.
std::optional<Json> treeParse(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

Parser::Parser(size_t maxNesting) : maxNesting_(maxNesting) {
  // The depth is fixed when the parser allocates; capacity grows with the first document.
  simdjson::error_code ignored = parser_.allocate(0, maxNesting);
  (void)ignored;  // a failure shows again, and is reported, at the first parse
}

bool Document::parse(std::string_view text, std::string* error, Parser* parser,
                     size_t readableAfter) {
  // simdjson would refuse a NUL byte too, but the tree parser of the fallback below would stop
  // there and accept what came before it.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    if (error) *error = "the text holds a NUL byte";
    return false;
  }
  std::string_view body = text;
  if (body.substr(0, kByteOrderMark.size()) == kByteOrderMark) body.remove_prefix(3);

  std::optional<Parser> own;
  if (!parser) parser = &own.emplace();
  simdjson::dom::element root;
  auto code = parser->parser_
                  .parse_into_document(document_, reinterpret_cast<const uint8_t*>(body.data()),
                                       body.size(), readableAfter < kReadPadding)
                  .get(root);
  // Reads `input` again with a parser one level roomier than the bound, for text whose
  // brackets were counted and found within it: the reader counts a container that holds a
  // value one level deeper than an empty one.
  auto readCounted = [&](std::string_view input) {
    simdjson::dom::parser roomier;
    simdjson::error_code result = roomier.allocate(input.size(), parser->maxNesting_ + 1);
    if (result != simdjson::SUCCESS) return result;
    return roomier
        .parse_into_document(document_, reinterpret_cast<const uint8_t*>(input.data()),
                             input.size(), true)
        .get(root);
  };
  if (code == simdjson::DEPTH_ERROR && !nestsDeeperThan(body, parser->maxNesting_)) {
    code = readCounted(body);
  }
  if (code == simdjson::NUMBER_ERROR && !nestsDeeperThan(body, parser->maxNesting_)) {
    // An integer of 2^64 or more is read as a double. The tree parser reads the text its own
    // way; its compact text holds only numbers the fast reader takes, and equal values.
    if (std::optional<Json> tree = treeParse(text)) code = readCounted(tree->dump());
  }
  if (code != simdjson::SUCCESS) {
    if (error) *error = describe(code, parser->maxNesting_);
    return false;
  }
  return true;
}

Element Document::root() const { return const_cast<simdjson::dom::document&>(document_).root(); }

std::optional<Element> member(const Object& object, std::string_view key) {
  std::optional<Element> found;
  for (auto field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

std::optional<std::string_view> stringMember(const Object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::nullopt;
  return stringValue(*value);
}

std::optional<Object> objectMember(const Object& object, std::string_view key) {
  auto value = member(object, key);
  Object result;
  if (!value || value->get(result) != simdjson::SUCCESS) return std::nullopt;
  return result;
}

std::optional<Array> arrayMember(const Object& object, std::string_view key) {
  auto value = member(object, key);
  Array result;
  if (!value || value->get(result) != simdjson::SUCCESS) return std::nullopt;
  return result;
}

std::optional<std::string_view> stringValue(const Element& value) {
  if (value.type() != simdjson::dom::element_type::STRING) return std::nullopt;
  return value.get_string().value_unsafe();
}

std::optional<double> numberValue(const Element& value) {
  switch (value.type()) {
    case simdjson::dom::element_type::INT64:
      return static_cast<double>(int64_t(value));
    case simdjson::dom::element_type::UINT64:
      return static_cast<double>(uint64_t(value));
    case simdjson::dom::element_type::DOUBLE:
      return double(value);
    default:
      return std::nullopt;
  }
}

std::optional<double> numberMember(const Object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::nullopt;
  return numberValue(*value);
}

std::optional<Array> arrayOfObjects(const Element& value) {
  Array array;
  if (value.get(array) != simdjson::SUCCESS) return std::nullopt;
  for (Element item : array) {
    if (!item.is_object()) return std::nullopt;
  }
  return array;
}

std::optional<Array> arrayOfObjectsMember(const Object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::nullopt;
  return arrayOfObjects(*value);
}

Json toTree(const Element& value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::ARRAY:
      return toTree(value.get_array().value_unsafe());
    case element_type::OBJECT: {
      Json object = Json::object();
      for (auto field : Object(value)) object[std::string(field.key)] = toTree(field.value);
      return object;
    }
    case element_type::INT64: {
      // The tree parser keeps integers without a sign as unsigned.
      int64_t number = int64_t(value);
      if (number >= 0) return Json(static_cast<uint64_t>(number));
      return Json(number);
    }
    case element_type::UINT64:
      return Json(uint64_t(value));
    case element_type::DOUBLE:
      return Json(double(value));
    case element_type::STRING:
      return Json(std::string(std::string_view(value)));
    case element_type::BOOL:
      return Json(bool(value));
    case element_type::NULL_VALUE:
      return Json(nullptr);
  }
  return Json();
}

Document documentOf(const Json& tree) {
  Document document;
  // A tree's text is always one JSON value; NaN and the infinities come back as null, and a
  // tree deeper than the reader's bound comes back as an empty document (null).
  if (!document.parse(dumpCompact(tree).value_or("null"))) document.parse("null");
  return document;
}

Json toTree(const Array& value) {
  Json array = Json::array();
  for (Element item : value) array.push_back(toTree(item));
  return array;
}

std::optional<Json> parse(std::string_view text, std::string* error, size_t maxNesting) {
  Parser parser(maxNesting);
  Document document;
  if (!document.parse(text, error, &parser)) return std::nullopt;
  return toTree(document.root());
}

std::optional<std::string> dumpCompact(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tintdock::json
