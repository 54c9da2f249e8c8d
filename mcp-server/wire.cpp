#include "mcp-server/wire.h"

#include "json/reader.h"
#include "json/writer.h"

namespace tintdock::mcp {

void appendElement(std::string& out, const tintdock::json::Value& value) {
  using tintdock::json::Kind;
  switch (value.kind()) {
    case Kind::Integer:
      return tintdock::json::appendInteger(out, *value.asInteger());
    case Kind::Unsigned:
      return tintdock::json::appendUnsigned(out, *value.asUnsigned());
    case Kind::Real:
      return tintdock::json::appendDouble(out, *value.asNumber());
    case Kind::String:
      return tintdock::json::appendString(out, *value.asString());
    case Kind::Boolean:
      out.append(*value.asBool() ? "true" : "false");
      return;
    case Kind::Null:
      out.append("null");
      return;
    case Kind::Array:
    case Kind::Object:
      // Rare in an id: a tree sorts the members and keeps the last of a repeated name.
      tintdock::json::appendSortedText(out, value);
      return;
  }
}

void beginSuccessReply(std::string& out, std::string_view id) {
  out.append(R"({"id":)");
  out.append(id);
  out.push_back(',');
  out.append(kVersionMember);
  out.append(R"(,"result":)");
}

void endSuccessReply(std::string& out) { out.push_back('}'); }

void appendSuccessReply(std::string& out, std::string_view id, std::string_view result) {
  beginSuccessReply(out, id);
  out.append(result);
  endSuccessReply(out);
}

void appendErrorReply(std::string& out, std::string_view id, int code, std::string_view message) {
  appendErrorReply(out, id, code, message, {});
}

void appendErrorReply(std::string& out, std::string_view id, int code, std::string_view message,
                      std::string_view data) {
  out.append(R"({"error":{"code":)");
  tintdock::json::appendInteger(out, code);
  if (!data.empty()) {
    out.append(R"(,"data":)");
    out.append(data);
  }
  out.append(R"(,"message":)");
  tintdock::json::appendString(out, message);
  out.append(R"(},"id":)");
  out.append(id);
  out.push_back(',');
  out.append(kVersionMember);
  out.push_back('}');
}

}  // namespace tintdock::mcp
