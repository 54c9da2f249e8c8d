// JSON text written straight into a caller's buffer: the one writer of every reply and stored
// JSON text of the three programs. The output is byte for byte what peers have been reading:
// the compact form (no whitespace between tokens) or the indented form of the tool payloads,
// strings escaped minimally with invalid UTF-8 replaced, numbers in their shortest round-trip
// form with ".0" on integral values.
//
// Every function appends to `out` and never fails; any thread may call them on its own buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tintdock::json {

class Value;

// `text` as a quoted JSON string. Only '"', '\' and control characters are escaped (\b \t \n
// \f \r, the rest as lower-case \u00XX); '/', DEL, U+2028 and all other non-ASCII text stay
// raw. Invalid UTF-8 is replaced with U+FFFD: a byte that cannot start a sequence gives one
// U+FFFD, and so does the valid start of a sequence that breaks off (the breaking byte is then
// read afresh).
void appendString(std::string& out, std::string_view text);

// `text` with invalid UTF-8 replaced exactly as appendString replaces it: the text that
// appendString's output reads back as.
std::string replaceInvalidUtf8(std::string_view text);

// The number's shortest round-trip digits (std::to_chars), laid out as 1765000000000.0, -0.0,
// 0.1, 0.0001, 1e-05, 1e+16, 1.5e+300: plain decimal with at least one digit after the point
// while the point falls within the first 15 places and no more than 3 zeros follow it,
// otherwise one digit, the rest after a point, and "e", a sign and at least two exponent
// digits. NaN and the infinities are written as null.
void appendDouble(std::string& out, double value);

void appendInteger(std::string& out, int64_t value);
void appendUnsigned(std::string& out, uint64_t value);

// The compact text of a parsed value as a sorted-map tree writes it: the members of every
// object in ascending byte order of their names, of a name given more than once the last
// value only; numbers as the reader holds them (integers as integers). For the rare value
// that goes back out as a peer sent it, an object or array in a request id; not for hot paths.
void appendSortedText(std::string& out, const Value& value);

// `"key":`, the member name of an object with its colon.
void appendKey(std::string& out, std::string_view key);

enum class Layout {
  Compact,  // no whitespace at all
  // Two spaces per level, one member or element per line, ": " after each name, empty arrays
  // and objects as "[]" and "{}", no final newline.
  Pretty,
};

// The order of an object's members.
enum class KeyOrder {
  // Ascending byte order of the names, the order a sorted-map tree writes them in: what every
  // reply's peers have been receiving. Builds with assertions abort on a name out of order.
  Sorted,
  // As the caller writes them (the stored form's fixed order).
  AsWritten,
};

// Writes one JSON value, built up call by call, at the end of `out`. Each value (string,
// number, ..., or a whole array or object) goes after a key() inside an object, as an element
// inside an array, or alone at the top level. The caller keeps the calls balanced and nests at
// most 63 levels; the writer adds the commas, colons and layout.
class Writer {
 public:
  // Builds whose writer.cpp has assertions check every key's order and the nesting, and abort
  // on a fault; the class is the same in every build.
  explicit Writer(std::string& out, Layout layout = Layout::Compact);

  void beginObject(KeyOrder order = KeyOrder::Sorted) {
    open('{');
    noteObject(order);
  }
  void endObject() { close('}'); }
  void beginArray() {
    open('[');
    noteArray();
  }
  void endArray() { close(']'); }

  // The name of the next member of the innermost object.
  void key(std::string_view name) {
    checkKey(name);
    afterKey_ = true;
    if (!pretty_ && name.size() <= kShortName && isPlain(name)) {
      // The names this program writes, in one append: they run for every member of every
      // colour of a large reply.
      char token[kShortName + 4];
      size_t length = 0;
      if (!takeFirstItem()) token[length++] = ',';
      token[length++] = '"';
      name.copy(token + length, name.size());
      length += name.size();
      token[length++] = '"';
      token[length++] = ':';
      out_.append(token, length);
      return;
    }
    startItem();
    appendString(out_, name);
    if (pretty_) {
      out_.append(": ", 2);
    } else {
      out_.push_back(':');
    }
  }

  void string(std::string_view text) {
    startValue();
    appendString(out_, text);
  }
  void number(double value) {
    startValue();
    appendDouble(out_, value);
  }
  void integer(int64_t value) {
    startValue();
    appendInteger(out_, value);
  }
  void unsignedInteger(uint64_t value) {
    startValue();
    appendUnsigned(out_, value);
  }
  void boolean(bool value) {
    startValue();
    if (value) {
      out_.append("true", 4);
    } else {
      out_.append("false", 5);
    }
  }
  void null() {
    startValue();
    out_.append("null", 4);
  }
  // Makes room for `bytes` more of output (a hint, for large values of known size).
  void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }

  // A value already written as JSON text: compact text, or in the pretty layout a scalar (a
  // string quoted once and reused).
  void raw(std::string_view text) {
    startValue();
    out_.append(text);
  }

 private:
  static constexpr size_t kMaxDepth = 63;
  static constexpr size_t kShortName = 28;

  // Printable ASCII other than '"' and '\\': written as it is.
  static bool isPlain(std::string_view name) {
    for (char c : name) {
      if (c < 0x20 || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  }

  // Whether nothing was written yet inside the innermost level; from now on something is.
  bool takeFirstItem() {
    const uint64_t bit = uint64_t{1} << depth_;
    const bool first = (firstItem_ & bit) != 0;
    firstItem_ &= ~bit;
    return first;
  }

  // Commas and line breaks: before every member and every element but the first of a level.
  void startItem() {
    const bool first = takeFirstItem();
    if (pretty_) {
      out_.append(first ? "\n" : ",\n");
      out_.append(2 * depth_, ' ');
    } else if (!first) {
      out_.push_back(',');
    }
  }
  void startValue() {
    if (afterKey_) {
      afterKey_ = false;
    } else if (depth_ > 0) {
      startItem();
    }
  }
  void open(char bracket) {
    startValue();
    out_.push_back(bracket);
    ++depth_;
    firstItem_ |= uint64_t{1} << depth_;
    checkDepth();
  }
  void close(char bracket) {
    const bool empty = (firstItem_ & (uint64_t{1} << depth_)) != 0;
    firstItem_ &= ~(uint64_t{1} << depth_);
    --depth_;
    if (pretty_ && !empty) {
      out_.push_back('\n');
      out_.append(2 * depth_, ' ');
    }
    out_.push_back(bracket);
    dropLevel();
  }

  // Each open level, tracked only when the writer checks (checked_).
  struct Level {
    bool isObject = false;
    bool sorted = false;
    bool hasKey = false;
    std::string lastKey;
  };
  void noteObject(KeyOrder order) {
    if (checked_) openLevel(true, order == KeyOrder::Sorted);
  }
  void noteArray() {
    if (checked_) openLevel(false, false);
  }
  void dropLevel() {
    if (checked_) levels_.pop_back();
  }
  void checkKey(std::string_view name) {
    if (checked_) verifyKey(name);
  }
  void checkDepth() {
    if (checked_) verifyDepth();
  }
  void openLevel(bool isObject, bool sorted);
  void verifyKey(std::string_view name);
  void verifyDepth();

  std::string& out_;
  uint64_t firstItem_ = 0;  // bit d: nothing written yet inside the open level d
  size_t depth_ = 0;        // open arrays and objects
  bool pretty_;
  bool afterKey_ = false;  // a key was written and waits for its value
  bool checked_;
  std::vector<Level> levels_;
};

// The compact text of one object (sorted keys) whose members `writeMembers(Writer&)` writes.
template <typename WriteMembers>
std::string objectText(WriteMembers&& writeMembers) {
  std::string out;
  Writer writer(out);
  writer.beginObject();
  writeMembers(writer);
  writer.endObject();
  return out;
}

}  // namespace tintdock::json
