#include "server.h"

#include "build_config.h"
#include "json/writer.h"
#include "usage_record.h"

namespace tintdock::mcp {

namespace {

using Json = tintdock::json::Json;

constexpr std::string_view kClientOption = "--client";

std::string underHome(const std::string& home, std::string_view relative) {
  std::string path = home;
  if (path.empty() || path.back() != '/') path += '/';
  path += relative;
  return path;
}

Json supportedVersionList() {
  Json list = Json::array();
  for (auto version : supportedVersions) list.push_back(version);
  return list;
}

const Json& capabilities() {
  static const Json value = Json{{"tools", Json::object()}};
  return value;
}

// The requested revision when the server supports it exactly, else the preferred one. A
// mismatch is never an error: the client decides whether it can live with the answer.
std::string_view negotiatedVersion(std::optional<std::string_view> requested) {
  if (requested) {
    for (auto version : supportedVersions) {
      if (*requested == version) return version;
    }
  }
  return supportedVersions.front();
}

// Results that are trees: small, and not on the path of a tool call.
void appendTree(std::string& out, const Json& value) {
  out += tintdock::json::dumpCompact(value).value_or(std::string());
}

void appendSuccessReply(std::string& out, std::string_view id, std::string_view result) {
  beginSuccessReply(out, id);
  out += result;
  endSuccessReply(out);
}

// The number text of the id as the client sent it in `text`, when `id` is a number. The reader
// turns 1E2 into 100.0, -0 into 0 and integers beyond 64 bits into doubles; the id must come
// back unchanged. The last top-level "id" member is the one the document holds.
std::optional<std::string_view> sentNumberText(const tintdock::json::Value& id,
                                               std::string_view text) {
  if (text.empty() || !id.isNumber()) return std::nullopt;
  auto token = tintdock::json::lastTopLevelMember(text, "id");
  if (!token || token->empty() ||
      !(token->front() == '-' || (token->front() >= '0' && token->front() <= '9'))) {
    return std::nullopt;
  }
  return token;
}

}  // namespace

std::string clientIdFromArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kClientOption) {
      return i + 1 < args.size() ? args[i + 1] : std::string(kUnknownClient);
    }
  }
  return std::string(kUnknownClient);
}

MCPServer makeServer(const std::vector<std::string>& args, const std::string& home) {
  MCPServer server;
  server.clientId = clientIdFromArgs(args);
  server.reader.plistPath =
      underHome(home, std::string("Library/Preferences/") + tintdock::build::kAppDomain + ".plist");
  server.usageRecordPath = underHome(home, kUsageRecordRelativePath);
  return server;
}

std::string startLine(const MCPServer& server) {
  std::string line =
      "TintdockMCP started for client '" + server.clientId + "' (supported protocol revisions: ";
  for (size_t i = 0; i < supportedVersions.size(); ++i) {
    if (i > 0) line += ", ";
    line += supportedVersions[i];
  }
  line += ")";
  return line;
}

const Json& serverInfo() {
  // Two versions, never to be confused. "6.2" is what the server has always announced to AI
  // tools as its own version in "initialize" and "server/discover": clients show it and may
  // key on it, so it stays "6.2" whatever this code base's release is. The 1.0.0 of the build
  // (the project version in CMakeLists.txt) numbers the source releases of these programs and
  // is never sent to a peer.
  static const Json info = Json{{"name", "TintDock"}, {"version", "6.2"}};
  return info;
}

Request requestFromObject(const tintdock::json::Object& object, std::string_view text) {
  Request request;
  request.method = tintdock::json::stringMember(object, "method").value_or(std::string_view());
  if (auto id = tintdock::json::member(object, "id")) {
    request.id.clear();
    if (auto sent = sentNumberText(*id, text)) {
      request.id = *sent;
    } else {
      appendElement(request.id, *id);
    }
  }
  if (auto params = tintdock::json::objectMember(object, "params")) {
    request.protocolVersion = tintdock::json::stringMember(*params, "protocolVersion");
    request.call = toolCallFromParams(*params);
  }
  return request;
}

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
      out.append(tintdock::json::dumpCompact(tintdock::json::toTree(value)).value_or("null"));
      return;
  }
}

void beginSuccessReply(std::string& out, std::string_view id) {
  out.append(R"({"id":)");
  out.append(id);
  out.append(R"(,"jsonrpc":"2.0","result":)");
}

void endSuccessReply(std::string& out) { out.push_back('}'); }

void appendErrorReply(std::string& out, std::string_view id, int code, std::string_view message) {
  out.append(R"({"error":{"code":)");
  tintdock::json::appendInteger(out, code);
  out.append(R"(,"message":)");
  tintdock::json::appendString(out, message);
  out.append(R"(},"id":)");
  out.append(id);
  out.append(R"(,"jsonrpc":"2.0"})");
}

bool handleRequest(const MCPServer& server, const Request& request, std::string& out) {
  std::string_view method = request.method;
  if (method == "initialize") {
    Json result{{"protocolVersion", negotiatedVersion(request.protocolVersion)},
                {"capabilities", capabilities()},
                {"serverInfo", serverInfo()}};
    beginSuccessReply(out, request.id);
    appendTree(out, result);
    endSuccessReply(out);
    return true;
  }
  if (method == "notifications/initialized" || method == "initialized") return false;
  if (method == "server/discover") {
    static const std::string result =
        tintdock::json::dumpCompact(Json{{"serverInfo", serverInfo()},
                                         {"supportedVersions", supportedVersionList()},
                                         {"capabilities", capabilities()},
                                         {"tools", toolCatalog()}})
            .value_or(std::string());
    appendSuccessReply(out, request.id, result);
    return true;
  }
  if (method == "tools/list") {
    static const std::string result =
        tintdock::json::dumpCompact(Json{{"tools", toolCatalog()}}).value_or(std::string());
    appendSuccessReply(out, request.id, result);
    return true;
  }
  if (method == "tools/call") {
    // Every call counts as use, also one naming an unknown tool or ending in a tool error.
    recordUsage(server);
    callTool(server.reader, request.id, request.call, out);
    return true;
  }
  if (method == "ping") {
    appendSuccessReply(out, request.id, "{}");
    return true;
  }
  std::string message(kMethodNotFoundPrefix);
  message += method;
  appendErrorReply(out, request.id, kMethodNotFoundCode, message);
  return true;
}

std::optional<Json> handleRequest(const MCPServer& server, const Json& tree) {
  // Through the text, so the request is read as a request line is.
  const std::string text = tintdock::json::dumpCompact(tree).value_or("null");
  tintdock::json::Document document;
  if (!document.parse(text)) return std::nullopt;
  std::optional<tintdock::json::Object> object = document.root().asObject();
  if (!object) return std::nullopt;
  std::string out;
  if (!handleRequest(server, requestFromObject(*object, text), out)) return std::nullopt;
  return tintdock::json::parse(out);
}

}  // namespace tintdock::mcp
