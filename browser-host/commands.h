// The browser extension's vocabulary: one request in, at most one reply out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser-host/host_environment.h"
#include "browser-host/preference_files.h"
#include "json/reader.h"
#include "template-model/template_model.h"

namespace tintdock::browser {

inline constexpr const char* kPongMessage = "Hello from TintDockHelper!";
inline constexpr const char* kUnknownCommandPrefix = "Unknown command: ";

// Writes one reply frame whose body is `body`, compact JSON text; false when it could not be
// written (the browser has gone).
using SendFn = std::function<bool(std::string_view body)>;
// Stores a template list received from the extension (template_update.h's setColors). The
// list points into the request's document.
using SetColorsFn =
    std::function<void(const PreferenceFiles&, const json::Array& templates,
                       const std::optional<std::string>& activeTemplateId, double lastModified)>;

struct CommandContext {
  const PreferenceFiles* store = nullptr;
  SendFn send;
  SetColorsFn setColors;  // empty: tintdock::browser::setColors
  Log log;                // may be empty
  HostEnvironment env;    // its clock stamps a setColors that brings no time of its own
};

// Answers one decoded request, read straight from the frame's document (a request of a
// megabyte is never copied into a tree). `isRunning` is the detection result the reply reports
// (false in one-shot mode). A request that is not an object or has no string "type" gets no
// reply. Sends at most one reply before returning. Runs on the main thread only. Returns false
// only when a reply was due and could not be written.
bool handleMessage(const json::Value& message, bool isRunning, const CommandContext& context);

// {"type":"colors", templates, activeTemplateId, lastModified}, read afresh from the store in
// one read: the getColors reply and the unprompted message sent when the main application
// quits, as the compact text a tree of it would be written as. `count`, when given, receives
// the number of templates.
std::string colorsMessageText(const PreferenceFiles& store, size_t* count = nullptr);

// "templates" of a request when it is a usable list: an array whose every element is an
// object (an empty array included); nothing otherwise. Points into the request's document.
std::optional<json::Array> usableTemplates(const json::Object& message);

}  // namespace tintdock::browser
