#include "legacy_host.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "build_config.h"
#include "common/framing.h"
#include "common/host_replies.h"
#include "common/process.h"
#include "json/writer.h"
#include "template_model.h"
#include "unicode/unicode.h"

namespace tintdock::legacy {

namespace {

LogFunction logFunction(const HostOptions& options) {
  return [&options](std::string_view message) { log(options.debugLog, message); };
}

// Read straight from the request's document: a request of a megabyte is never copied.
std::string handleSetColors(const json::Object& request, const HostOptions& options) {
  std::optional<json::Array> templates = json::arrayOfObjectsMember(request, "templates");
  std::optional<std::string_view> activeId = json::stringMember(request, "activeTemplateId");
  if (!templates || !activeId) {
    log(options.debugLog, "setColors: Invalid message format");
    return replies::setColorsResultReply(false, kInvalidFormat);
  }
  bool success =
      setColors(*templates, std::string(*activeId), options.appDomain, logFunction(options));
  return replies::setColorsResultReply(success);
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

// The reply's compact text.
std::optional<std::string> replyTo(const json::Value& message, const HostOptions& options) {
  std::optional<json::Object> object = message.asObject();
  if (!object) return std::nullopt;
  const json::Object& request = *object;
  std::optional<std::string_view> typeField = json::stringMember(request, "type");
  if (!typeField) return std::nullopt;
  std::string_view type = *typeField;
  log(options.debugLog, "Received: " + std::string(type));

  if (type == "ping") return replies::messageReply("pong", kPingMessage);
  if (type == "getStatus") {
    return replies::statusReply(getStatus(options), static_cast<int32_t>(::getpid()));
  }
  if (type == "getColors") return getColorsText(options.appDomain, logFunction(options));
  if (type == "setColors") return handleSetColors(request, options);
  return replies::messageReply("error", kUnknownCommand);
}

framing::SendStatus sendReply(const std::string& reply, const HostOptions& options) {
  return framing::sendFrame(options.outputFd, reply, nullptr, logFunction(options));
}

}  // namespace

std::optional<Json> handleMessage(const Json& request, const HostOptions& options) {
  json::Document document = json::documentOf(request);
  std::optional<std::string> reply = replyTo(document.root(), options);
  if (!reply) return std::nullopt;
  return json::parse(*reply).value_or(Json());
}

int runHost(const HostOptions& options) {
  log(options.debugLog, kStartBanner);
  // No size limit and no diagnostics for bad frames: a bad frame ends the host silently.
  const framing::ReaderOptions reader{std::nullopt, {}};
  for (;;) {
    framing::ReadResult read = framing::readFrame(options.inputFd, reader);
    if (read.status != framing::ReadStatus::Frame) break;
    std::optional<std::string> reply = replyTo(read.document.root(), options);
    if (!reply) continue;
    // A reply that cannot be serialised is logged and the host goes on; a browser that has
    // closed the pipe leaves nobody to answer.
    if (sendReply(*reply, options) == framing::SendStatus::PeerGone) break;
  }
  return 0;
}

}  // namespace tintdock::legacy
