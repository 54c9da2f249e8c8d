#include "json_util.h"

namespace tintdock::json {

namespace {

// Depth of the deepest array or object in `text`, counting brackets outside strings, stopping
// as soon as it passes `limit`. The parser itself does not recurse, but the writer and the
// destructor of deeply nested values would, so such input is refused before parsing.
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
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

// Validates without building anything and keeps the parser's description of the first error.
struct ErrorCollector : nlohmann::json_sax<Json> {
  std::string description;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    description = e.what();
    return false;
  }
};

}  // namespace

std::optional<Json> parse(std::string_view text, std::string* error, size_t maxNesting) {
  if (text.find('\0') != std::string_view::npos) {
    if (error) *error = "the text holds a NUL byte";
    return std::nullopt;
  }
  if (nestsDeeperThan(text, maxNesting)) {
    if (error) *error = "arrays and objects nest deeper than " + std::to_string(maxNesting);
    return std::nullopt;
  }
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_discarded()) return value;
  if (error) {
    // Only a failed parse pays for a second run, which yields the description.
    ErrorCollector collector;
    Json::sax_parse(text.begin(), text.end(), &collector, nlohmann::detail::input_format_t::json,
                    true);
    *error = collector.description.empty() ? "invalid JSON" : collector.description;
  }
  return std::nullopt;
}

std::optional<std::string> dumpCompact(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tintdock::json
