#include "server.h"

#include "build_config.h"
#include "tools.h"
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
std::string_view negotiatedVersion(const Json& params) {
  auto requested = params.find("protocolVersion");
  if (requested != params.end() && requested->is_string()) {
    const auto& text = requested->get_ref<const std::string&>();
    for (auto version : supportedVersions) {
      if (text == version) return version;
    }
  }
  return supportedVersions.front();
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
  server.reader.plistURL =
      underHome(home, std::string("Library/Preferences/") + tintdock::build::kAppDomain + ".plist");
  server.lastUsedURL = underHome(home, kUsageRecordRelativePath);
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
  static const Json info = Json{{"name", "TintDock"}, {"version", "6.2"}};
  return info;
}

Json successResponse(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json errorResponse(const Json& id, int code, std::string_view message) {
  return Json{
      {"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

std::optional<Json> handleRequest(const MCPServer& server, const Json& request) {
  static const Json kNullId = nullptr;
  static const Json kNoParams = Json::object();

  std::string_view method;
  if (auto it = request.find("method"); it != request.end() && it->is_string()) {
    method = it->get_ref<const std::string&>();
  }
  const Json* id = &kNullId;
  if (auto it = request.find("id"); it != request.end()) id = &*it;
  const Json* params = &kNoParams;
  if (auto it = request.find("params"); it != request.end() && it->is_object()) params = &*it;

  if (method == "initialize") {
    return successResponse(*id, Json{{"protocolVersion", negotiatedVersion(*params)},
                                     {"capabilities", capabilities()},
                                     {"serverInfo", serverInfo()}});
  }
  if (method == "notifications/initialized" || method == "initialized") return std::nullopt;
  if (method == "server/discover") {
    return successResponse(*id, Json{{"serverInfo", serverInfo()},
                                     {"supportedVersions", supportedVersionList()},
                                     {"capabilities", capabilities()},
                                     {"tools", toolCatalog()}});
  }
  if (method == "tools/list") return successResponse(*id, Json{{"tools", toolCatalog()}});
  if (method == "tools/call") {
    // Every call counts as use, also one naming an unknown tool or ending in a tool error.
    recordUsage(server);
    return callTool(server.reader, *id, *params);
  }
  if (method == "ping") return successResponse(*id, Json::object());
  return errorResponse(*id, kMethodNotFoundCode,
                       std::string(kMethodNotFoundPrefix) + std::string(method));
}

}  // namespace tintdock::mcp
