#include "legacy_host.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "build_config.h"
#include "common/framing.h"
#include "common/process.h"
#include "unicode/unicode.h"

namespace tintdock::legacy {

namespace {

LogFunction logFunction(const HostOptions& options) {
  return [&options](std::string_view message) { log(options.debugLog, message); };
}

Json invalidFormatReply() {
  return Json{{"type", "setColorsResult"}, {"success", false}, {"error", kInvalidFormat}};
}

// Read straight from the request's document: a request of a megabyte is never copied.
Json handleSetColors(const json::Object& request, const HostOptions& options) {
  std::optional<json::Array> templates = json::arrayOfObjectsMember(request, "templates");
  std::optional<std::string_view> activeId = json::stringMember(request, "activeTemplateId");
  if (!templates || !activeId) {
    log(options.debugLog, "setColors: Invalid message format");
    return invalidFormatReply();
  }
  bool success =
      setColors(*templates, std::string(*activeId), options.appDomain, logFunction(options));
  return Json{{"type", "setColorsResult"}, {"success", success}};
}

}  // namespace

bool getStatus(const HostOptions& options) {
  process::Options runOptions;
  runOptions.pipeStderr = false;  // pgrep's complaints belong on the host's stderr
  // A lookup tool that never ends must not hold the browser's port open for ever: after the
  // same bound the other host uses it is terminated, and what it wrote decides as usual.
  runOptions.timeout = build::kLookupTimeout;
  process::Result result =
      process::run(options.pgrepPath, {"-x", options.mainAppProcessName}, runOptions);
  if (!result.started) {
    log(options.debugLog, "pgrep failed: " + result.startError);
    return false;
  }
  // Only whether pgrep listed anything counts; the ids serve the log line.
  if (result.output.empty() || !unicode::isValidUtf8(result.output)) {
    log(options.debugLog, "pgrep found no '" + options.mainAppProcessName + "' process");
    return false;
  }
  std::string ids = result.output;
  std::replace(ids.begin(), ids.end(), '\n', ' ');
  log(options.debugLog, "Found Main App PID(s): " + ids);
  return true;
}

namespace {

// A reply: a tree, or the compact text of one (the getColors reply, written straight from the
// records).
struct Reply {
  std::optional<Json> tree;
  std::string text;
};

std::optional<Reply> replyTo(const json::Value& message, const HostOptions& options) {
  std::optional<json::Object> object = message.asObject();
  if (!object) return std::nullopt;
  const json::Object& request = *object;
  std::optional<std::string_view> typeField = json::stringMember(request, "type");
  if (!typeField) return std::nullopt;
  std::string_view type = *typeField;
  log(options.debugLog, "Received: " + std::string(type));

  if (type == "ping") return Reply{Json{{"type", "pong"}, {"message", kPingMessage}}, {}};
  if (type == "getStatus") {
    bool running = getStatus(options);
    return Reply{
        Json{{"type", "status"}, {"isRunning", running}, {"pid", static_cast<int32_t>(::getpid())}},
        {}};
  }
  if (type == "getColors")
    return Reply{std::nullopt, getColorsText(options.appDomain, logFunction(options))};
  if (type == "setColors") return Reply{handleSetColors(request, options), {}};
  return Reply{Json{{"type", "error"}, {"message", kUnknownCommand}}, {}};
}

framing::SendStatus sendReply(const Reply& reply, const HostOptions& options) {
  const framing::Log sendLog = logFunction(options);
  return reply.tree ? framing::sendMessage(options.outputFd, *reply.tree, nullptr, sendLog)
                    : framing::sendFrame(options.outputFd, reply.text, nullptr, sendLog);
}

}  // namespace

std::optional<Json> handleMessage(const Json& request, const HostOptions& options) {
  json::Document document = json::documentOf(request);
  std::optional<Reply> reply = replyTo(document.root(), options);
  if (!reply) return std::nullopt;
  if (reply->tree) return std::move(reply->tree);
  return json::parse(reply->text).value_or(Json());
}

int runHost(const HostOptions& options) {
  log(options.debugLog, kStartBanner);
  // No size limit and no diagnostics for bad frames: a bad frame ends the host silently.
  const framing::ReaderOptions reader{std::nullopt, {}};
  for (;;) {
    framing::ReadResult read = framing::readFrame(options.inputFd, reader);
    if (read.status != framing::ReadStatus::Frame) break;
    std::optional<Reply> reply = replyTo(read.document.root(), options);
    if (!reply) continue;
    // A reply that cannot be serialised is logged and the host goes on; a browser that has
    // closed the pipe leaves nobody to answer.
    if (sendReply(*reply, options) == framing::SendStatus::PeerGone) break;
  }
  return 0;
}

}  // namespace tintdock::legacy
