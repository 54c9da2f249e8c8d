// The JSON-RPC 2.0 envelopes of TintdockMCP's replies and the protocol's error codes. Every
// reply line the server writes is one of these envelopes: compact, members in ascending name
// order (as a tree of the reply would be written), the id copied in as the JSON text it is.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.h"

namespace tintdock::mcp {

// The protocol version member every envelope carries; by name it sorts between "id" and
// "result".
inline constexpr std::string_view kVersionMember = R"("jsonrpc":"2.0")";

inline constexpr int kParseErrorCode = -32700;
inline constexpr int kMethodNotFoundCode = -32601;
inline constexpr int kInvalidParamsCode = -32602;
// The per-request revision's answer to a version it does not speak.
inline constexpr int kUnsupportedVersionCode = -32022;
inline constexpr std::string_view kParseErrorMessage = "Parse error: input was not a JSON object";
inline constexpr std::string_view kMethodNotFoundPrefix = "Method not found: ";
inline constexpr std::string_view kUnknownToolPrefix = "Unknown tool: ";
inline constexpr std::string_view kUnsupportedVersionMessage = "Unsupported protocol version";

// `value` as compact JSON text, as a tree would write it (object members sorted by name, the
// last of a repeated name kept; numbers as they were read).
void appendElement(std::string& out, const tintdock::json::Value& value);

// {"id":<id>,"jsonrpc":"2.0","result":  ...  }: the caller writes the result between the two.
void beginSuccessReply(std::string& out, std::string_view id);
void endSuccessReply(std::string& out);
// The success reply whose result is the JSON text `result`.
void appendSuccessReply(std::string& out, std::string_view id, std::string_view result);

// {"error":{"code":<code>,"message":<message>},"id":<id>,"jsonrpc":"2.0"}
void appendErrorReply(std::string& out, std::string_view id, int code, std::string_view message);
// {"error":{"code":<code>,"data":<data>,"message":<message>},"id":<id>,"jsonrpc":"2.0"}, with
// `data` the compact JSON text of the error's data.
void appendErrorReply(std::string& out, std::string_view id, int code, std::string_view message,
                      std::string_view data);

}  // namespace tintdock::mcp
