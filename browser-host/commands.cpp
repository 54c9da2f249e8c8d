#include "browser-host/commands.h"

#include <unistd.h>

#include <cstdint>

#include "browser-host/template_update.h"
#include "common/host_replies.h"
#include "json/writer.h"

namespace tintdock::browser {

namespace {

// Calling an empty std::function throws, so the hook is tested first and the namespace's own
// setColors is the fallback.
void store(const CommandContext& context, const json::Array& templates,
           const std::optional<std::string>& activeTemplateId, double lastModified) {
  if (context.setColors) {
    context.setColors(*context.store, templates, activeTemplateId, lastModified);
  } else {
    setColors(*context.store, templates, activeTemplateId, lastModified);
  }
}

// Copies the text, so the result doesn't depend on the request's document. A member that is not a
// string counts as missing: an "activeTemplateId" of 7 gives nothing.
std::optional<std::string> stringField(const json::Object& message, std::string_view key) {
  std::optional<std::string_view> text = json::stringMember(message, key);
  if (!text) return std::nullopt;
  return std::string(*text);
}

int32_t ownPid() { return static_cast<int32_t>(getpid()); }

// What a message that carries the Mac's templates holds besides "activeTemplateId",
// "lastModified" and "templates" (read from the snapshot).
struct TemplatesMessage {
  // A view, not a copy: the text must outlive the call that writes the message. The callers here
  // pass literals.
  std::string_view type;
  // Being set is what puts the key in the message, so a set `false` still writes
  // "isRunning":false.
  std::optional<bool> isRunning;
  std::optional<int32_t> pid;
  std::string_view winner;  // none when empty
};

// The message's text, written straight from the records.
std::string templatesMessage(PreferencesSnapshot& snapshot, const TemplatesMessage& message) {
  return json::objectText([&](json::Writer& writer) {
    writer.key("activeTemplateId");
    writer.string(snapshot.loadActiveTemplateId().value_or(std::string()));
    if (message.isRunning) {
      writer.key("isRunning");
      writer.boolean(*message.isRunning);
    }
    writer.key("lastModified");
    writer.number(snapshot.loadLastModified());
    if (message.pid) {
      writer.key("pid");
      writer.integer(*message.pid);
    }
    writer.key("templates");
    model::writeTemplatesWire(writer, snapshot.loadTemplates());
    writer.key("type");
    writer.string(message.type);
    if (!message.winner.empty()) {
      writer.key("winner");
      writer.string(message.winner);
    }
  });
}

// {"lastModified":chromeTime,"type":"syncResponse","winner":"chrome"}
std::string chromeWinsReply(double chromeTime) {
  return json::objectText([&](json::Writer& writer) {
    writer.key("lastModified");
    writer.number(chromeTime);
    writer.key("type");
    writer.string("syncResponse");
    writer.key("winner");
    writer.string("chrome");
  });
}

}  // namespace

std::string colorsMessageText(const PreferenceFiles& store, size_t* count) {
  PreferencesSnapshot snapshot(store);
  if (count) *count = snapshot.loadTemplates().size();
  return templatesMessage(snapshot, {.type = "colors"});
}

std::optional<json::Array> usableTemplates(const json::Object& message) {
  return json::arrayOfObjectsMember(message, "templates");
}

namespace {

// A command's handler sends its one reply; false only when it could not be written.
using CommandHandler = bool (*)(const json::Object& message, bool isRunning,
                                const CommandContext& context);

bool onPing(const json::Object&, bool, const CommandContext& context) {
  return context.send(replies::messageReply("pong", kPongMessage));
}

bool onGetStatus(const json::Object&, bool isRunning, const CommandContext& context) {
  if (isRunning) {
    return context.send(replies::statusReply(true, ownPid()));
  }
  PreferencesSnapshot snapshot(*context.store);
  emit(context.log, "getStatus (app closed) - sending " +
                        std::to_string(snapshot.loadTemplates().size()) +
                        " templates, timestamp: " + decimalText(snapshot.loadLastModified()));
  return context.send(
      templatesMessage(snapshot, {.type = "status", .isRunning = false, .pid = ownPid()}));
}

// Neither side has ever recorded a change and the extension has nothing to offer: a freshly
// installed extension meeting palettes migrated from an earlier version of the application.
// Chrome would win the tie, and storing its empty list would wipe the user's palettes, so
// the Mac's copy answers instead and nothing is written. Every other tie still goes to Chrome.
bool firstSyncWouldWipe(PreferencesSnapshot& snapshot, double chromeTime,
                        const std::optional<json::Array>& chromeTemplates) {
  return chromeTime == 0 && snapshot.loadLastModified() == 0 && chromeTemplates &&
         chromeTemplates->size() == 0 && !snapshot.loadTemplates().empty();
}

bool onSyncRequest(const json::Object& message, bool, const CommandContext& context) {
  double chromeTime = json::numberMember(message, "lastModified").value_or(0);
  std::optional<json::Array> chromeTemplates = usableTemplates(message);
  std::optional<std::string> chromeActive = stringField(message, "activeTemplateId");
  PreferencesSnapshot snapshot(*context.store);
  double macTime = snapshot.loadLastModified();
  emit(context.log,
       "Sync request - Chrome: " + decimalText(chromeTime) + ", Mac: " + decimalText(macTime));
  if (macTime > chromeTime || firstSyncWouldWipe(snapshot, chromeTime, chromeTemplates)) {
    return context.send(templatesMessage(snapshot, {.type = "syncResponse", .winner = "mac"}));
  }
  // Chrome wins ties (and NaN). Without a usable list nothing is stored: writing an empty
  // list in its place would wipe the user's templates.
  if (chromeTemplates) store(context, *chromeTemplates, chromeActive, chromeTime);
  return context.send(chromeWinsReply(chromeTime));
}

bool onGetColors(const json::Object&, bool, const CommandContext& context) {
  return context.send(colorsMessageText(*context.store));
}

bool onSetColors(const json::Object& message, bool, const CommandContext& context) {
  std::optional<json::Array> templates = usableTemplates(message);
  std::optional<std::string> activeId = stringField(message, "activeTemplateId");
  std::optional<double> given = json::numberMember(message, "lastModified");
  double lastModified = given ? *given : context.env.now();
  if (templates) store(context, *templates, activeId, lastModified);
  // The reply is the same whether the list was stored, refused or could not be written.
  return context.send(replies::setColorsResultReply(true));
}

struct Command {
  std::string_view type;
  CommandHandler handler;
};

// The commands the extension sends, by their "type": the one place a command's name is
// written. Any other type gets the error reply.
// clang-format off
constexpr Command kCommands[] = {
    {"ping", onPing},
    {"getStatus", onGetStatus},
    {"syncRequest", onSyncRequest},
    {"getColors", onGetColors},
    {"setColors", onSetColors},
};
// clang-format on

}  // namespace

bool handleMessage(const json::Value& request, bool isRunning, const CommandContext& context) {
  std::optional<json::Object> object = request.asObject();
  if (!object) return true;
  const json::Object& message = *object;
  std::optional<std::string> type = stringField(message, "type");
  if (!type) return true;
  emit(context.log, "Received: " + *type);
  for (const Command& command : kCommands) {
    if (command.type == *type) return command.handler(message, isRunning, context);
  }
  std::string text = kUnknownCommandPrefix + *type;
  emit(context.log, text);
  return context.send(replies::messageReply("error", text));
}

}  // namespace tintdock::browser
