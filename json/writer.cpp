#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "unicode/utf8_decoder.h"

namespace tintdock::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool needsCare(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// Appends the UTF-8 sequence that starts at text[i] (a byte of 0x80 or more), or U+FFFD for the
// broken-off bytes there, and returns the index after what it took.
size_t appendSequenceOrReplacement(std::string& out, std::string_view text, size_t i) {
  const unicode::utf8::Decoded d = unicode::utf8::decode(text, i);
  if (d.codePoint == unicode::utf8::kInvalid) {
    out.append(kReplacement);  // one for the sequence's maximal subpart
  } else {
    out.append(text.data() + i, d.length);
  }
  return i + d.length;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII runs are copied whole.
    size_t run = i;
    while (run < text.size() && !needsCare(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      i = appendSequenceOrReplacement(out, text, i);
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\t':
        out.push_back('t');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\r':
        out.push_back('r');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
    ++i;
  }
  out.push_back('"');
}

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    i = appendSequenceOrReplacement(out, text, i);
  }
  return out;
}

void appendDouble(std::string& out, double value) {
  // The tree serialiser's text, through its public interface: the digits peers compare, ".0"
  // on integral values, null for NaN and the infinities. std::to_chars picks other digits,
  // equally short, for about one double in a thousand.
  out.append(nlohmann::json(value).dump());
}

void appendInteger(std::string& out, int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<size_t>(result.ptr - buffer));
}

void appendUnsigned(std::string& out, uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<size_t>(result.ptr - buffer));
}

void appendKey(std::string& out, std::string_view key) {
  appendString(out, key);
  out.push_back(':');
}

namespace {

// Whether this build checks what its writers are given: builds with assertions do.
#ifdef NDEBUG
constexpr bool kWriterChecks = false;
#else
constexpr bool kWriterChecks = true;
#endif

}  // namespace

Writer::Writer(std::string& out, Layout layout)
    : out_(out), pretty_(layout == Layout::Pretty), checked_(kWriterChecks) {}

void Writer::openLevel(bool isObject, bool sorted) {
  Level level;
  level.isObject = isObject;
  level.sorted = sorted;
  levels_.push_back(std::move(level));
}

void Writer::verifyKey(std::string_view name) {
  if (levels_.empty() || !levels_.back().isObject) {
    std::fprintf(stderr, "json::Writer: a key outside an object\n");
    std::abort();
  }
  Level& level = levels_.back();
  if (level.sorted && level.hasKey && !(level.lastKey < name)) {
    std::fprintf(stderr, "json::Writer: key \"%.*s\" after \"%s\" in a sorted object\n",
                 static_cast<int>(name.size()), name.data(), level.lastKey.c_str());
    std::abort();
  }
  level.hasKey = true;
  level.lastKey.assign(name);
}

void Writer::verifyDepth() {
  if (depth_ > kMaxDepth) {
    std::fprintf(stderr, "json::Writer: nested deeper than %zu levels\n", kMaxDepth);
    std::abort();
  }
}

}  // namespace tintdock::json
