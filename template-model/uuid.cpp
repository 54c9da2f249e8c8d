#include "template-model/uuid.h"

#include <array>

#include "common/hex.h"

namespace tintdock::model {

std::optional<Uuid> parseUuid(std::string_view text) {
  // Runs for every id of every stored colour: a fixed layout and a table, no branches per
  // character beyond the check.
  static constexpr std::array<int8_t, 256> kValue = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int c = 0; c < 256; ++c)
      table[c] = static_cast<int8_t>(hexDigitValue(static_cast<char>(c)));
    return table;
  }();
  static constexpr uint8_t kByteStart[16] = {0,  2,  4,  6,  9,  11, 14, 16,
                                             19, 21, 24, 26, 28, 30, 32, 34};
  if (text.size() != kUuidTextLength) return std::nullopt;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  Uuid uuid;
  int bad = 0;
  for (size_t b = 0; b < 16; ++b) {
    int high = kValue[static_cast<unsigned char>(text[kByteStart[b]])];
    int low = kValue[static_cast<unsigned char>(text[kByteStart[b] + 1])];
    bad |= high | low;  // negative when either is not a hex digit
    uuid.bytes[b] = static_cast<uint8_t>(high << 4 | (low & 0xF));
  }
  if (bad < 0) return std::nullopt;
  return uuid;
}

std::optional<Uuid> uuidValue(const json::Value& value) {
  std::optional<std::string_view> text = value.asString();
  if (!text) return std::nullopt;
  return parseUuid(*text);
}

UuidText::UuidText(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t at = 0;
  chars_[at++] = '"';
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) chars_[at++] = '-';
    chars_[at++] = kHex[uuid.bytes[i] >> 4];
    chars_[at++] = kHex[uuid.bytes[i] & 0xF];
  }
  chars_[at++] = '"';
}

}  // namespace tintdock::model
