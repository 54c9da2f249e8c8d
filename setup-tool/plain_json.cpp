#include "setup-tool/plain_json.h"

#include <charconv>
#include <cstdint>
#include <set>

#include "unicode/unicode.h"

namespace tintdock::setup {

namespace {

bool startsNumber(char c) { return c == '-' || (c >= '0' && c <= '9'); }

bool insideNumber(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `token` is an integer beyond 64 bits. The reader reads a text holding one through
// another parser whose objects come out sorted by key: its values then no longer meet the
// tokens in text order.
bool isHugeInteger(std::string_view token) {
  if (token.find_first_of(".eE") != std::string_view::npos) return false;
  const char* end = token.data() + token.size();
  if (token.front() == '-') {
    int64_t value;
    return std::from_chars(token.data(), end, value).ec == std::errc::result_out_of_range;
  }
  uint64_t value;
  return std::from_chars(token.data(), end, value).ec == std::errc::result_out_of_range;
}

// The first key given twice in one object anywhere in `value`, or nothing.
std::optional<std::string_view> repeatedKey(const json::Value& value) {
  if (std::optional<json::Array> array = value.asArray()) {
    for (json::Value element : *array) {
      if (auto key = repeatedKey(element)) return key;
    }
    return std::nullopt;
  }
  std::optional<json::Object> object = value.asObject();
  if (!object) return std::nullopt;
  std::set<std::string_view> seen;
  for (json::Member member : *object) {
    if (!seen.insert(member.key).second) return member.key;
    if (auto key = repeatedKey(member.value)) return key;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> numberTokens(std::string_view text) {
  std::vector<std::string_view> numbers;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // To the closing quote: an escaped character never ends the string.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (startsNumber(c)) {
      const size_t start = i;
      while (i < text.size() && insideNumber(text[i])) ++i;
      numbers.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return numbers;
}

PlainJson::Status PlainJson::parse(std::string_view text, std::string* error) {
  if (!unicode::isValidUtf8(text)) return Status::NotUtf8;
  json::Parser parser(kMaxSettingsNesting);
  if (!document_.parse(text, error, &parser)) return Status::NotJson;
  if (std::optional<std::string_view> key = repeatedKey(document_.root())) {
    std::string quoted;
    json::appendString(quoted, *key);
    if (error) *error = "the key " + quoted + " appears twice in one object";
    return Status::NotJson;
  }
  numbers_ = numberTokens(text);
  nextNumber_ = 0;
  for (std::string_view token : numbers_) {
    if (isHugeInteger(token)) {
      numbers_.clear();  // the numbers are written from their values
      break;
    }
  }
  return Status::Ok;
}

void PlainJson::write(json::Writer& writer, json::Value value, PlainJson* tokens) {
  switch (value.kind()) {
    case json::Kind::Null:
      writer.null();
      return;
    case json::Kind::Boolean:
      writer.boolean(*value.asBool());
      return;
    case json::Kind::String:
      writer.string(*value.asString());
      return;
    case json::Kind::Array: {
      const json::Array array = *value.asArray();  // kept: the loop walks it
      writer.beginArray();
      for (json::Value element : array) write(writer, element, tokens);
      writer.endArray();
      return;
    }
    case json::Kind::Object: {
      const json::Object object = *value.asObject();
      writer.beginObject(json::KeyOrder::AsWritten);
      for (json::Member member : object) {
        writer.key(member.key);
        write(writer, member.value, tokens);
      }
      writer.endObject();
      return;
    }
    default:
      writeNumber(writer, value, tokens);
  }
}

void PlainJson::writeNumber(json::Writer& writer, json::Value value, PlainJson* tokens) {
  if (tokens && tokens->nextNumber_ < tokens->numbers_.size()) {
    writer.raw(tokens->numbers_[tokens->nextNumber_++]);
  } else if (std::optional<int64_t> integer = value.asInteger()) {
    writer.integer(*integer);
  } else if (std::optional<uint64_t> large = value.asUnsigned()) {
    writer.unsignedInteger(*large);
  } else {
    writer.number(*value.asNumber());
  }
}

void PlainJson::skip(json::Value value) {
  if (std::optional<json::Array> array = value.asArray()) {
    for (json::Value element : *array) skip(element);
  } else if (std::optional<json::Object> object = value.asObject()) {
    for (json::Member member : *object) skip(member.value);
  } else if (value.isNumber()) {
    ++nextNumber_;
  }
}

}  // namespace tintdock::setup
