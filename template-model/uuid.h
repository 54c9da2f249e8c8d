// UUIDs as the stored form and the wire forms write them: 16 bytes, read from and written as
// the 36-character hyphenated text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"

namespace tintdock::model {

inline constexpr size_t kUuidTextLength = 36;

struct Uuid {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
};

// The 36-character hyphenated form (8-4-4-4-12 hex digits), letters in either case.
std::optional<Uuid> parseUuid(std::string_view text);
// A JSON string value holding UUID text; nothing for any other value.
std::optional<Uuid> uuidValue(const json::Value& value);

// The upper-case hyphenated text of `uuid`, held in place: the one formatter of the ids in the
// stored form and the wire forms. It runs for every id of a large reply, so it allocates
// nothing.
class UuidText {
 public:
  explicit UuidText(const Uuid& uuid);
  // The 36 characters.
  std::string_view text() const { return std::string_view(chars_ + 1, kUuidTextLength); }
  // The same between double quotes: the JSON string as written (nothing in it needs escaping).
  std::string_view quoted() const { return std::string_view(chars_, sizeof chars_); }

 private:
  char chars_[kUuidTextLength + 2];
};

}  // namespace tintdock::model
