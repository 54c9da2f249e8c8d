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
// Upper-case hyphenated text.
std::string formatUuid(const Uuid& uuid);
// A JSON string value holding UUID text; nothing for any other value.
std::optional<Uuid> uuidValue(const json::Value& value);

}  // namespace tintdock::model
