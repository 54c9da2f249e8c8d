// Hexadecimal digits as every reader here takes them: 0-9, a-f and A-F, nothing else (no
// locale, no other scripts' digits).
#pragma once

namespace tintdock {

// The value 0 to 15 of the hex digit `c`, or -1 when `c` is not one.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

}  // namespace tintdock
