#include "wire.h"

#include "json/writer.h"

namespace tintdock::mcp {

void appendElement(std::string& out, const tintdock::json::Element& value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::INT64:
      return tintdock::json::appendInteger(out, int64_t(value));
    case element_type::UINT64:
      return tintdock::json::appendUnsigned(out, uint64_t(value));
    case element_type::DOUBLE:
      return tintdock::json::appendDouble(out, double(value));
    case element_type::STRING:
      return tintdock::json::appendString(out, std::string_view(value));
    case element_type::BOOL:
      out.append(bool(value) ? "true" : "false");
      return;
    case element_type::NULL_VALUE:
      out.append("null");
      return;
    case element_type::ARRAY:
    case element_type::OBJECT:
      // Rare in an id: a tree sorts the members and keeps the last of a repeated name.
      out.append(tintdock::json::dumpCompact(tintdock::json::toTree(value)).value_or("null"));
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
  out.append(R"({"error":{"code":)");
  tintdock::json::appendInteger(out, code);
  out.append(R"(,"message":)");
  tintdock::json::appendString(out, message);
  out.append(R"(},"id":)");
  out.append(id);
  out.push_back(',');
  out.append(kVersionMember);
  out.push_back('}');
}

}  // namespace tintdock::mcp
