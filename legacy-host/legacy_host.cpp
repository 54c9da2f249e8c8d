#include "legacy-host/legacy_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "build_config.h"
#include "common/framing.h"
#include "common/host_replies.h"
#include "common/log.h"
#include "common/process.h"
#include "json/reader.h"
#include "legacy-host/legacy_colors.h"
#include "prefs/preferences.h"
#include "unicode/unicode.h"

namespace tintdock::legacy {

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

// What one run works with. The app domain is held for the whole run, so that the values
// setColors sets wait in the domain itself until they are synchronised.
struct Host {
  const HostOptions& options;
  prefs::PreferencesDomain preferences;
  Log log;
};

// A command's handler: the compact text of its one reply.
using CommandHandler = std::string (*)(const json::Object& request, Host& host);

std::string onPing(const json::Object&, Host&) {
  return replies::messageReply("pong", kPingMessage);
}

std::string onGetStatus(const json::Object&, Host& host) {
  bool running = getStatus(host.options);
  return replies::statusReply(running, static_cast<int32_t>(::getpid()));
}

std::string onGetColors(const json::Object&, Host& host) {
  return getColors(host.preferences, host.log);
}

// Read straight from the request's document: a request of a megabyte is never copied.
std::string onSetColors(const json::Object& request, Host& host) {
  std::optional<json::Array> templates = json::arrayOfObjectsMember(request, "templates");
  std::optional<std::string_view> activeId = json::stringMember(request, "activeTemplateId");
  if (!templates || !activeId) {
    host.log("setColors: Invalid message format");
    return replies::setColorsResultReply(false, kInvalidFormat);
  }
  bool success = setColors(*templates, std::string(*activeId), host.preferences, host.log);
  return replies::setColorsResultReply(success);
}

struct Command {
  std::string_view type;
  CommandHandler handler;
};

// The commands the extension sends, by their "type", matched exactly: the one place a
// command's name is written. Any other type gets the error reply.
// clang-format off
constexpr Command kCommands[] = {
    {"ping", onPing},
    {"getStatus", onGetStatus},
    {"getColors", onGetColors},
    {"setColors", onSetColors},
};
// clang-format on

// The reply's compact text, or nothing for a request without a string "type".
std::optional<std::string> replyTo(const json::Value& message, Host& host) {
  std::optional<json::Object> object = message.asObject();
  if (!object) return std::nullopt;
  std::optional<std::string_view> type = json::stringMember(*object, "type");
  if (!type) return std::nullopt;
  host.log("Received: " + std::string(*type));
  for (const Command& command : kCommands) {
    if (command.type == *type) return command.handler(*object, host);
  }
  return replies::messageReply("error", kUnknownCommand);
}

}  // namespace

int runHost(const HostOptions& options) {
  Host host{options, prefs::openDomain(options.home, options.appDomain, *options.preferences),
            [&options](std::string_view message) { log(options.debugLog, message); }};
  host.log(kStartBanner);
  // No size limit and no diagnostics for bad frames: a bad frame ends the host silently.
  const framing::ReaderOptions reader{std::nullopt, {}};
  for (;;) {
    framing::ReadResult read = framing::readFrame(options.inputFd, reader);
    if (read.status != framing::ReadStatus::Frame) break;
    std::optional<std::string> reply = replyTo(read.document.root(), host);
    if (!reply) continue;
    // A reply that cannot be serialised is logged and the host goes on; a browser that has
    // closed the pipe leaves nobody to answer.
    framing::SendStatus sent = framing::sendFrame(options.outputFd, *reply, nullptr, host.log);
    if (sent == framing::SendStatus::PeerGone) break;
  }
  return 0;
}

}  // namespace tintdock::legacy
