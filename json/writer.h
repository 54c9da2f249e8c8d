// Compact JSON text written straight into a caller's buffer, byte for byte as the nlohmann
// serialiser writes it (compact form, invalid UTF-8 replaced). Replies built here and replies
// built through a tree are therefore interchangeable: peers that compare bytes see no change.
//
// Every function appends to `out` and never fails; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tintdock::json {

// `text` as a quoted JSON string. Only '"', '\' and control characters are escaped (\b \t \n
// \f \r, the rest as lower-case \u00XX); '/', DEL, U+2028 and all other non-ASCII text stay
// raw. Invalid UTF-8 is replaced with U+FFFD: a byte that cannot start a sequence gives one
// U+FFFD, and so does the valid start of a sequence that breaks off (the breaking byte is then
// read afresh).
void appendString(std::string& out, std::string_view text);

// `text` with invalid UTF-8 replaced exactly as appendString replaces it: the text that
// appendString's output reads back as.
std::string replaceInvalidUtf8(std::string_view text);

// The number's shortest round-trip text with a ".0" on integral values: 1765000000000.0, -0.0,
// 1e+16, 1e-07, 0.1. NaN and the infinities are written as null.
void appendDouble(std::string& out, double value);

void appendInteger(std::string& out, int64_t value);
void appendUnsigned(std::string& out, uint64_t value);

// `"key":`, the member name of an object with its colon.
void appendKey(std::string& out, std::string_view key);

}  // namespace tintdock::json
