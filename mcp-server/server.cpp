#include "mcp-server/server.h"

#include <span>
#include <utility>

#include "build_config.h"
#include "mcp-server/usage_record.h"
#include "prefs/preferences.h"

namespace tintdock::mcp {

namespace {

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

// How long a client may keep the catalogue and the discover result: one hour. Both are
// compiled in, hold no user data and change only when TintdockMCP itself is replaced, which
// also restarts every process a client talks to; an hour bounds how long a client or gateway
// that keeps a list across such an update shows a stale one, at the cost of one small request
// an hour.
constexpr int64_t kCatalogTtlMs = 60 * 60 * 1000;
constexpr std::string_view kPublicCacheScope = "public";

// A cacheable result's marks, each written at its place among the sorted members.
void writeCacheScope(Writer& writer) {
  writer.key("cacheScope");
  writer.string(kPublicCacheScope);
}
void writeCompleteResultType(Writer& writer) {
  writer.key(kResultTypeKey);
  writer.string(kCompleteResultType);
}
void writeTtl(Writer& writer) {
  writer.key("ttlMs");
  writer.integer(kCatalogTtlMs);
}

// The legacy discover result's four members, the marks of a cacheable result, and the
// server's name under "_meta", where the per-request revision's clients read it.
bool modernDiscover(const MCPServer&, const Request& request, std::string& out) {
  static const std::string result = tintdock::json::objectText([](Writer& writer) {
    writer.key("_meta");
    writer.beginObject();
    writer.key(kServerInfoKey);
    writeServerInfo(writer);
    writer.endObject();
    writeCacheScope(writer);
    writer.key("capabilities");
    writeCapabilities(writer);
    writeCompleteResultType(writer);
    writer.key("serverInfo");
    writeServerInfo(writer);
    writer.key("supportedVersions");
    writeSupportedVersions(writer);
    writer.key("tools");
    writeToolCatalog(writer);
    writeTtl(writer);
  });
  appendSuccessReply(out, request.id, result);
  return true;
}

bool modernListTools(const MCPServer&, const Request& request, std::string& out) {
  static const std::string result = tintdock::json::objectText([](Writer& writer) {
    writeCacheScope(writer);
    writeCompleteResultType(writer);
    writer.key("tools");
    writeToolCatalog(writer);
    writeTtl(writer);
  });
  appendSuccessReply(out, request.id, result);
  return true;
}

bool modernToolCall(const MCPServer& server, const Request& request, std::string& out) {
  recordUsage(server);
  callTool(server.reader, request.id, request.call, out, ResultForm::Typed);
  return true;
}

struct Method {
  std::string_view name;
  MethodHandler handler;
};

// The methods of each era: the one place a method's name is written.
constexpr Method kLegacyMethods[] = {
    {"initialize", initialize},
    {"notifications/initialized", acknowledge},
    {"initialized", acknowledge},
    {"server/discover", discover},
    {"tools/list", listTools},
    {"tools/call", runToolCall},
    {"ping", ping},
};
// The per-request revision has no handshake, no ping and no log level: "initialize", "ping"
// and "logging/setLevel" are unknown methods there.
constexpr Method kModernMethods[] = {
    {"server/discover", modernDiscover},
    {"tools/list", modernListTools},
    {"tools/call", modernToolCall},
};

bool dispatch(std::span<const Method> methods, const MCPServer& server, const Request& request,
              std::string& out) {
  for (const Method& method : methods) {
    if (method.name == request.method) return method.handler(server, request, out);
  }
  std::string message(kMethodNotFoundPrefix);
  message += request.method;
  appendErrorReply(out, request.id, kMethodNotFoundCode, message);
  return true;
}

// -32602 naming the "_meta" key that is wrong.
void appendMetaFault(std::string& out, const Request& request, std::string_view key,
                     std::string_view expected) {
  std::string message = R"(Invalid params: "_meta" ")";
  message += key;
  message += R"(" must be )";
  message += expected;
  appendErrorReply(out, request.id, kInvalidParamsCode, message);
}

// -32022 with {"requested":<as sent>,"supported":[the discover list]}.
void appendUnsupportedVersion(std::string& out, const Request& request) {
  std::string data = tintdock::json::objectText([&](Writer& writer) {
    writer.key("requested");
    writer.string(*request.meta.protocolVersion);
    writer.key("supported");
    writeSupportedVersions(writer);
  });
  appendErrorReply(out, request.id, kUnsupportedVersionCode, kUnsupportedVersionMessage, data);
}

// Each request stands alone: its "_meta" says which revision it speaks and what the client can
// do, whatever came before it on this connection.
bool handleModernRequest(const MCPServer& server, const Request& request, std::string& out) {
  if (!request.hasId) return false;
  if (!request.meta.protocolVersion) {
    appendMetaFault(out, request, kProtocolVersionKey, "a string");
    return true;
  }
  if (*request.meta.protocolVersion != kPerRequestVersion) {
    appendUnsupportedVersion(out, request);
    return true;
  }
  if (!request.meta.hasClientCapabilities) {
    appendMetaFault(out, request, kClientCapabilitiesKey, "an object");
    return true;
  }
  return dispatch(kModernMethods, server, request, out);
}

// The era of a request, decided here alone: the protocol version key in "params" "_meta".
void readEra(const tintdock::json::Object& params, Request& request) {
  auto meta = tintdock::json::objectMember(params, "_meta");
  if (!meta) return;
  auto version = tintdock::json::member(*meta, kProtocolVersionKey);
  if (!version) return;
  request.era = Era::Modern;
  request.meta.protocolVersion = version->asString();
  request.meta.hasClientCapabilities =
      tintdock::json::objectMember(*meta, kClientCapabilitiesKey).has_value();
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

MCPServer makeServer(const std::vector<std::string>& args, ServerEnvironment env) {
  MCPServer server;
  server.clientId = clientIdFromArgs(args);
  server.reader.plistPath = tintdock::prefs::domainPath(env.home, tintdock::build::kAppDomain);
  server.usageRecordPath = underHome(env.home, kUsageRecordRelativePath);
  server.env = std::move(env);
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
    request.hasId = true;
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
    readEra(*params, request);
  }
  return request;
}

void recordUsage(const MCPServer& server) {
  recordUsageAt(server.usageRecordPath, server.clientId, server.env.now());
}

bool handleRequest(const MCPServer& server, const Request& request, std::string& out) {
  if (request.era == Era::Modern) return handleModernRequest(server, request, out);
  return dispatch(kLegacyMethods, server, request, out);
}

}  // namespace tintdock::mcp
