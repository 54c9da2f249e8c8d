#include "json/reader.h"

#include <simdjson.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace tintdock::json {

struct Parser::Memory {
  simdjson::dom::parser parser;
};

struct Document::Tape {
  simdjson::dom::document document;
};

// The tape as reader.h reads it: the type characters (Kind names most of them), the masks, and
// where the document keeps its tape and strings.
namespace tape = simdjson::internal;
static_assert(detail::Place::kPayloadMask == tape::JSON_VALUE_MASK);
static_assert(detail::Place::kCountMask == tape::JSON_COUNT_MASK);
template <typename A, typename B>
constexpr bool sameCharacter(A a, B b) {
  return static_cast<char>(a) == static_cast<char>(b);
}
static_assert(sameCharacter(Kind::Array, tape::tape_type::START_ARRAY) &&
              sameCharacter(Kind::Object, tape::tape_type::START_OBJECT) &&
              sameCharacter(Kind::String, tape::tape_type::STRING) &&
              sameCharacter(Kind::Integer, tape::tape_type::INT64) &&
              sameCharacter(Kind::Unsigned, tape::tape_type::UINT64) &&
              sameCharacter(Kind::Real, tape::tape_type::DOUBLE) &&
              sameCharacter(Kind::Boolean, tape::tape_type::TRUE_VALUE) &&
              sameCharacter('f', tape::tape_type::FALSE_VALUE) &&
              sameCharacter(Kind::Null, tape::tape_type::NULL_VALUE));
static_assert(
    std::is_same_v<decltype(simdjson::dom::document::tape), std::unique_ptr<uint64_t[]>> &&
    std::is_same_v<decltype(simdjson::dom::document::string_buf), std::unique_ptr<uint8_t[]>>);

static_assert(kReadPadding >= simdjson::SIMDJSON_PADDING,
              "the reader may look further past a text's end than kReadPadding says");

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
std::optional<nlohmann::json> treeParse(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cursor over a text the reader has accepted. Every step still checks the end, so a text that
// breaks the precondition ends the scan instead of reading past it.
struct Scanner {
  std::string_view text;
  size_t at = 0;

  bool atEnd() const { return at >= text.size(); }
  char peek() const { return text[at]; }
  void skipSpace() {
    while (!atEnd() && isJsonSpace(peek())) ++at;
  }
  // Past the string that starts at `at` (its opening quote).
  bool skipString() {
    for (++at; !atEnd(); ++at) {
      if (peek() == '\\') {
        ++at;  // the escaped character cannot end the string
      } else if (peek() == '"') {
        ++at;
        return true;
      }
    }
    return false;
  }
  // Past the array or object that starts at `at`, strings inside included.
  bool skipContainer() {
    size_t depth = 0;
    while (!atEnd()) {
      char c = peek();
      if (c == '"') {
        if (!skipString()) return false;
        continue;
      }
      ++at;
      if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return true;
      }
    }
    return false;
  }
  // The token of the value that starts at `at`; nothing when the text ends inside it.
  std::optional<std::string_view> value() {
    const size_t start = at;
    if (atEnd()) return std::nullopt;
    char c = peek();
    bool ok = true;
    if (c == '"') {
      ok = skipString();
    } else if (c == '[' || c == '{') {
      ok = skipContainer();
    } else {
      // A number or a literal runs up to the next delimiter.
      while (!atEnd() && !isJsonSpace(peek()) && peek() != ',' && peek() != '}' && peek() != ']') {
        ++at;
      }
    }
    if (!ok || at == start) return std::nullopt;
    return text.substr(start, at - start);
  }
};

// Calls visit(key token, value token) for each member of the top-level object, in text order.
// False when the top-level value is not an object (or the text is not one the reader accepted).
template <typename Visit>
bool scanTopLevelMembers(std::string_view text, Visit&& visit) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(3);
  Scanner scan{text};
  scan.skipSpace();
  if (scan.atEnd() || scan.peek() != '{') return false;
  ++scan.at;
  scan.skipSpace();
  if (!scan.atEnd() && scan.peek() == '}') return true;
  while (!scan.atEnd() && scan.peek() == '"') {
    const size_t keyStart = scan.at;
    if (!scan.skipString()) return false;
    std::string_view key = text.substr(keyStart, scan.at - keyStart);
    scan.skipSpace();
    if (scan.atEnd() || scan.peek() != ':') return false;
    ++scan.at;
    scan.skipSpace();
    std::optional<std::string_view> value = scan.value();
    if (!value) return false;
    visit(key, *value);
    scan.skipSpace();
    if (scan.atEnd()) return false;
    if (scan.peek() == '}') return true;
    if (scan.peek() != ',') return false;
    ++scan.at;
    scan.skipSpace();
  }
  return false;
}

// Whether the key token `token` names `name`; decodes only a token that holds an escape.
bool keyNames(std::string_view token, std::string_view name) {
  std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == name;
  return keyName(token) == name;
}

}  // namespace

Parser::Parser(size_t maxNesting) : memory_(std::make_unique<Memory>()), maxNesting_(maxNesting) {
  // The depth is fixed when the parser allocates; capacity grows with the first document.
  simdjson::error_code ignored = memory_->parser.allocate(0, maxNesting);
  (void)ignored;  // a failure shows again, and is reported, at the first parse
}

Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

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
  if (!tape_) tape_ = std::make_unique<Tape>();
  simdjson::dom::document& document = tape_->document;
  simdjson::dom::element root;
  auto code = parser->memory_->parser
                  .parse_into_document(document, reinterpret_cast<const uint8_t*>(body.data()),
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
        .parse_into_document(document, reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                             true)
        .get(root);
  };
  if (code == simdjson::DEPTH_ERROR && !nestsDeeperThan(body, parser->maxNesting_)) {
    code = readCounted(body);
  }
  if (code == simdjson::NUMBER_ERROR && !nestsDeeperThan(body, parser->maxNesting_)) {
    // An integer of 2^64 or more is read as a double. The tree parser reads the text its own
    // way; its compact text holds only numbers the fast reader takes, and equal values.
    if (std::optional<nlohmann::json> tree = treeParse(text)) code = readCounted(tree->dump());
  }
  if (code != simdjson::SUCCESS) {
    if (error) *error = describe(code, parser->maxNesting_);
    return false;
  }
  return true;
}

Value Document::root() const {
  // The parser's root word is at 0 and its closing word last; the top-level value is at 1.
  const simdjson::dom::document& document = tape_->document;
  return Value(detail::Place{document.tape.get(), document.string_buf.get(), 1});
}

std::optional<Value> member(const Object& object, std::string_view key) { return object.find(key); }

std::optional<std::string_view> stringMember(const Object& object, std::string_view key) {
  auto value = object.find(key);
  if (!value) return std::nullopt;
  return value->asString();
}

std::optional<Object> objectMember(const Object& object, std::string_view key) {
  auto value = object.find(key);
  if (!value) return std::nullopt;
  return value->asObject();
}

std::optional<Array> arrayMember(const Object& object, std::string_view key) {
  auto value = object.find(key);
  if (!value) return std::nullopt;
  return value->asArray();
}

std::optional<double> numberMember(const Object& object, std::string_view key) {
  auto value = object.find(key);
  if (!value) return std::nullopt;
  return value->asNumber();
}

std::optional<Array> arrayOfObjects(const Value& value) {
  std::optional<Array> array = value.asArray();
  if (!array) return std::nullopt;
  for (Value item : *array) {
    if (!item.isObject()) return std::nullopt;
  }
  return array;
}

std::optional<Array> arrayOfObjectsMember(const Object& object, std::string_view key) {
  auto value = object.find(key);
  if (!value) return std::nullopt;
  return arrayOfObjects(*value);
}

std::optional<std::vector<MemberText>> topLevelMembers(std::string_view text) {
  std::vector<MemberText> members;
  auto add = [&](std::string_view key, std::string_view value) { members.push_back({key, value}); };
  if (!scanTopLevelMembers(text, add)) return std::nullopt;
  return members;
}

std::optional<std::string_view> lastTopLevelMember(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  auto match = [&](std::string_view keyToken, std::string_view value) {
    if (keyNames(keyToken, key)) found = value;
  };
  if (!scanTopLevelMembers(text, match)) return std::nullopt;
  return found;
}

std::string keyName(std::string_view keyToken) {
  if (keyToken.size() < 2) return std::string();
  std::string_view inner = keyToken.substr(1, keyToken.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  // The reader decodes the escapes: the token is a JSON text of its own.
  Document document;
  if (!document.parse(keyToken)) return std::string(inner);
  return std::string(document.root().asString().value_or(inner));
}

}  // namespace tintdock::json
