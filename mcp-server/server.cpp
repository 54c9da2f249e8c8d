#include "server.h"

#include "build_config.h"
#include "prefs/preferences.h"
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

using tintdock::json::Writer;

void writeSupportedVersions(Writer& writer) {
  writer.beginArray();
  for (auto version : supportedVersions) writer.string(version);
  writer.endArray();
}

// {"tools":{}}
void writeCapabilities(Writer& writer) {
  writer.beginObject();
  writer.key("tools");
  writer.beginObject();
  writer.endObject();
  writer.endObject();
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

// A method's handler appends its compact reply to `out` and says whether it did: a
// notification gets no reply.
using MethodHandler = bool (*)(const MCPServer& server, const Request& request, std::string& out);

bool initialize(const MCPServer&, const Request& request, std::string& out) {
  beginSuccessReply(out, request.id);
  Writer writer(out);
  writer.beginObject();
  writer.key("capabilities");
  writeCapabilities(writer);
  writer.key("protocolVersion");
  writer.string(negotiatedVersion(request.protocolVersion));
  writer.key("serverInfo");
  writeServerInfo(writer);
  writer.endObject();
  endSuccessReply(out);
  return true;
}

bool acknowledge(const MCPServer&, const Request&, std::string&) { return false; }

bool discover(const MCPServer&, const Request& request, std::string& out) {
  static const std::string result = tintdock::json::objectText([](Writer& writer) {
    writer.key("capabilities");
    writeCapabilities(writer);
    writer.key("serverInfo");
    writeServerInfo(writer);
    writer.key("supportedVersions");
    writeSupportedVersions(writer);
    writer.key("tools");
    writeToolCatalog(writer);
  });
  appendSuccessReply(out, request.id, result);
  return true;
}

bool listTools(const MCPServer&, const Request& request, std::string& out) {
  static const std::string result = tintdock::json::objectText([](Writer& writer) {
    writer.key("tools");
    writeToolCatalog(writer);
  });
  appendSuccessReply(out, request.id, result);
  return true;
}

bool runToolCall(const MCPServer& server, const Request& request, std::string& out) {
  // Every call counts as use, also one naming an unknown tool or ending in a tool error.
  recordUsage(server);
  callTool(server.reader, request.id, request.call, out);
  return true;
}

bool ping(const MCPServer&, const Request& request, std::string& out) {
  appendSuccessReply(out, request.id, "{}");
  return true;
}

struct Method {
  std::string_view name;
  MethodHandler handler;
};

// The methods the server answers: the one place a method's name is written.
constexpr Method kMethods[] = {
    {"initialize", initialize},
    {"notifications/initialized", acknowledge},
    {"initialized", acknowledge},
    {"server/discover", discover},
    {"tools/list", listTools},
    {"tools/call", runToolCall},
    {"ping", ping},
};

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
  server.reader.plistPath = tintdock::prefs::domainPath(home, tintdock::build::kAppDomain);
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

void writeServerInfo(Writer& writer) {
  // Two versions, never to be confused. "6.2" is what the server has always announced to AI
  // tools as its own version in "initialize" and "server/discover": clients show it and may
  // key on it, so it stays "6.2" whatever this code base's release is. The 1.0.0 of the build
  // (the project version in CMakeLists.txt) numbers the source releases of these programs and
  // is never sent to a peer.
  writer.beginObject();
  writer.key("name");
  writer.string("TintDock");
  writer.key("version");
  writer.string("6.2");
  writer.endObject();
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

void recordUsage(const MCPServer& server) {
  recordUsageAt(server.usageRecordPath, server.clientId, server.now());
}

bool handleRequest(const MCPServer& server, const Request& request, std::string& out) {
  for (const Method& method : kMethods) {
    if (method.name == request.method) return method.handler(server, request, out);
  }
  std::string message(kMethodNotFoundPrefix);
  message += request.method;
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
