// The browser extension's vocabulary: one request in, at most one reply out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "json_util.h"
#include "preferences_store.h"
#include "template_model.h"

namespace tintdock::browser {

inline constexpr const char* kPongMessage = "Hello from TintDockHelper!";
inline constexpr const char* kUnknownCommandPrefix = "Unknown command: ";

// Writes one reply frame; false when it could not be written (the browser has gone).
using SendFn = std::function<bool(const json::Json&)>;
// The same for a reply already written as compact JSON text (the large template messages).
using SendTextFn = std::function<bool(std::string_view body)>;
// Stores a template list received from the extension (template_update.h's setColors).
using SetColorsFn =
    std::function<void(const PreferencesStore&, const json::Json& templates,
                       const std::optional<std::string>& activeTemplateId, double lastModified)>;

struct CommandContext {
  const PreferencesStore* store = nullptr;
  SendFn send;
  SetColorsFn setColors;  // empty: tintdock::browser::setColors
  Log log;                // may be empty
  SendTextFn sendText;    // empty: the text is read back into a tree and given to `send`
  WallClock now = currentTimeMillis;  // stamps a setColors that brings no time of its own
};

// Answers one decoded request. `isRunning` is the detection result the reply reports (false in
// one-shot mode). A request without a string "type" gets no reply. Sends at most one reply
// before returning. Runs on the main thread only. Returns false only when a reply was due and
// could not be written.
bool handleMessage(const json::Json& message, bool isRunning, const CommandContext& context);

// The Mac's templates in wire form, in stored order.
json::Json templatesArray(const std::vector<model::ColorTemplate>& templates);

// {"type":"colors", templates, activeTemplateId, lastModified}, read afresh from the store in
// one read: the getColors reply and the unprompted message sent when the main application
// quits, as the compact text a tree of it would be written as. `count`, when given, receives
// the number of templates.
std::string colorsMessageText(const PreferencesStore& store, size_t* count = nullptr);
// The same message as a tree.
json::Json colorsMessage(const PreferencesStore& store, size_t* count = nullptr);

// "templates" of a request when it is a usable list: an array whose every element is an
// object (an empty array included); null otherwise. Points into `message`: a request of a
// megabyte is not copied.
const json::Json* usableTemplates(const json::Json& message);

}  // namespace tintdock::browser
