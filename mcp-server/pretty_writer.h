// The pretty-printed JSON text of the tool payloads, written straight from the records into a
// buffer: two spaces per level, one member or element per line, ": " after each name, empty
// arrays and objects as "[]" and "{}", no final newline. This is the layout clients have always
// received (the tree serialiser's indented form); the callers write members in ascending name
// order, so the text is also the sorted form.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/writer.h"

namespace tintdock::mcp {

class PrettyWriter {
 public:
  explicit PrettyWriter(std::string& out) : out_(out) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // A member name written by this program (plain ASCII, nothing to escape).
  void key(std::string_view name) {
    startItem();
    out_.push_back('"');
    out_.append(name);
    out_.append("\": ");
    afterKey_ = true;
  }

  void string(std::string_view text) {
    startValue();
    tintdock::json::appendString(out_, text);
  }
  void integer(int64_t value) {
    startValue();
    tintdock::json::appendInteger(out_, value);
  }
  // A value already written as JSON text (a string quoted and escaped once, reused).
  void json(std::string_view text) {
    startValue();
    out_.append(text);
  }
  void boolean(bool value) {
    startValue();
    out_.append(value ? "true" : "false");
  }

 private:
  void startItem() {
    out_.append(empty_[depth_] ? "\n" : ",\n");
    empty_[depth_] = false;
    out_.append(2 * depth_, ' ');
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
    assert(depth_ + 1 < empty_.size());
    empty_[++depth_] = true;
  }
  void close(char bracket) {
    bool wasEmpty = empty_[depth_--];
    if (!wasEmpty) {
      out_.push_back('\n');
      out_.append(2 * depth_, ' ');
    }
    out_.push_back(bracket);
  }

  std::string& out_;
  std::array<bool, 8> empty_{};  // per open level: nothing written inside it yet
  size_t depth_ = 0;
  bool afterKey_ = false;
};

}  // namespace tintdock::mcp
