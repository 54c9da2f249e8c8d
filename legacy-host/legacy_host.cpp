#include "legacy_host.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "framing.h"
#include "process.h"
#include "unicode.h"

namespace tintdock::legacy {

namespace {

constexpr std::string_view kSendFailedPrefix = "Failed to send message: ";

LogFunction logFunction(const HostOptions& options) {
  return [&options](std::string_view message) { log(options.debugLog, message); };
}

Json invalidFormatReply() {
  return Json{{"type", "setColorsResult"}, {"success", false}, {"error", kInvalidFormat}};
}

bool isArrayOfObjects(const Json& value) {
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_object(); });
}

Json handleSetColors(const Json& request, const HostOptions& options) {
  auto templates = request.find("templates");
  auto activeId = request.find("activeTemplateId");
  if (templates == request.end() || !isArrayOfObjects(*templates) || activeId == request.end() ||
      !activeId->is_string()) {
    log(options.debugLog, "setColors: Invalid message format");
    return invalidFormatReply();
  }
  bool success =
      setColors(*templates, activeId->get<std::string>(), options.appDomain, logFunction(options));
  return Json{{"type", "setColorsResult"}, {"success", success}};
}

}  // namespace

bool getStatus(const HostOptions& options) {
  process::Options runOptions;
  runOptions.pipeStderr = false;  // pgrep's complaints belong on the host's stderr
  // A lookup tool that never ends must not hold the browser's port open for ever: after the
  // same bound the other host uses it is terminated, and what it wrote decides as usual.
  runOptions.timeout = std::chrono::milliseconds(5000);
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

std::optional<Json> handleMessage(const Json& request, const HostOptions& options) {
  auto typeIt = request.find("type");
  if (typeIt == request.end() || !typeIt->is_string()) return std::nullopt;
  const std::string& type = typeIt->get_ref<const std::string&>();
  log(options.debugLog, "Received: " + type);

  if (type == "ping") return Json{{"type", "pong"}, {"message", kPingMessage}};
  if (type == "getStatus") {
    bool running = getStatus(options);
    return Json{
        {"type", "status"}, {"isRunning", running}, {"pid", static_cast<int32_t>(::getpid())}};
  }
  if (type == "getColors") return getColors(options.appDomain, logFunction(options));
  if (type == "setColors") return handleSetColors(request, options);
  return Json{{"type", "error"}, {"message", kUnknownCommand}};
}

int runHost(const HostOptions& options) {
  log(options.debugLog, kStartBanner);
  // No size limit and no diagnostics for bad frames: a bad frame ends the host silently.
  const framing::ReaderOptions reader{std::nullopt, {}};
  while (auto request = framing::readMessage(options.inputFd, reader)) {
    std::optional<Json> reply = handleMessage(*request, options);
    if (!reply) continue;
    // sendMessage fails either because the reply cannot be serialised (logged; the host goes
    // on) or because the browser has closed the pipe (nobody is left to answer: stop).
    bool serialiseFailed = false;
    framing::Log sendLog = [&](std::string_view message) {
      if (message.starts_with(kSendFailedPrefix)) serialiseFailed = true;
      log(options.debugLog, message);
    };
    if (!framing::sendMessage(options.outputFd, *reply, nullptr, sendLog) && !serialiseFailed) {
      break;
    }
  }
  return 0;
}

}  // namespace tintdock::legacy
