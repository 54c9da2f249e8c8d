#include "commands.h"

#include <unistd.h>

#include <cstdint>

#include "json/writer.h"
#include "template_update.h"

namespace tintdock::browser {

namespace {

using json::Json;

void store(const CommandContext& context, const json::Array& templates,
           const std::optional<std::string>& activeTemplateId, double lastModified) {
  if (context.setColors) {
    context.setColors(*context.store, templates, activeTemplateId, lastModified);
  } else {
    setColors(*context.store, templates, activeTemplateId, lastModified);
  }
}

std::optional<std::string> stringField(const json::Object& message, std::string_view key) {
  std::optional<std::string_view> text = json::stringMember(message, key);
  if (!text) return std::nullopt;
  return std::string(*text);
}

int32_t ownPid() { return static_cast<int32_t>(getpid()); }

bool sendText(const CommandContext& context, const std::string& body) {
  if (context.sendText) return context.sendText(body);
  std::optional<Json> tree = json::parse(body);
  return tree && context.send(*tree);
}

// The messages that carry the Mac's templates, written straight from the records with their
// keys in the order a tree would write them (sorted). The other members are given as text:
// `beforeTime` sorts between "activeTemplateId" and "lastModified", `beforeTemplates` between
// "lastModified" and "templates", `after` after "templates".
std::string templatesMessage(PreferencesSnapshot& snapshot, std::string_view beforeTime,
                             std::string_view beforeTemplates, std::string_view after) {
  const auto& templates = snapshot.templates();
  std::string out;
  out += "{\"activeTemplateId\":";
  json::appendString(out, snapshot.activeTemplateId().value_or(std::string()));
  out += beforeTime;
  out += ",\"lastModified\":";
  json::appendDouble(out, snapshot.lastModified());
  out += beforeTemplates;
  out += ",\"templates\":";
  model::appendTemplatesWire(out, templates);
  out += after;
  out.push_back('}');
  return out;
}

}  // namespace

Json templatesArray(const std::vector<model::ColorTemplate>& templates) {
  Json array = Json::array();
  for (const auto& t : templates) array.push_back(model::templateWireObject(t));
  return array;
}

std::string colorsMessageText(const PreferencesStore& store, size_t* count) {
  PreferencesSnapshot snapshot(store);
  if (count) *count = snapshot.templates().size();
  return templatesMessage(snapshot, "", "", ",\"type\":\"colors\"");
}

Json colorsMessage(const PreferencesStore& store, size_t* count) {
  return json::parse(colorsMessageText(store, count)).value_or(Json());
}

std::optional<json::Array> usableTemplates(const json::Object& message) {
  return json::arrayOfObjectsMember(message, "templates");
}

bool handleMessage(const Json& message, bool isRunning, const CommandContext& context) {
  json::Document document = json::documentOf(message);
  return handleMessage(document.root(), isRunning, context);
}

bool handleMessage(const json::Value& request, bool isRunning, const CommandContext& context) {
  std::optional<json::Object> object = request.asObject();
  if (!object) return true;
  const json::Object& message = *object;
  std::optional<std::string> type = stringField(message, "type");
  if (!type) return true;
  emit(context.log, "Received: " + *type);
  const PreferencesStore& prefs = *context.store;

  if (*type == "ping") {
    std::string pong = "{";
    json::appendKey(pong, "message");
    json::appendString(pong, kPongMessage);
    pong += ',';
    json::appendKey(pong, "type");
    json::appendString(pong, "pong");
    pong += '}';
    return sendText(context, pong);
  }

  if (*type == "getStatus") {
    if (isRunning) {
      return context.send(Json{{"type", "status"}, {"isRunning", true}, {"pid", ownPid()}});
    }
    PreferencesSnapshot snapshot(prefs);
    emit(context.log, "getStatus (app closed) - sending " +
                      std::to_string(snapshot.templates().size()) +
                      " templates, timestamp: " + decimalText(snapshot.lastModified()));
    std::string pid = ",\"pid\":";
    json::appendInteger(pid, ownPid());
    std::string body =
        templatesMessage(snapshot, ",\"isRunning\":false", pid, ",\"type\":\"status\"");
    return sendText(context, body);
  }

  if (*type == "syncRequest") {
    double chromeTime = json::numberMember(message, "lastModified").value_or(0);
    std::optional<json::Array> chromeTemplates = usableTemplates(message);
    std::optional<std::string> chromeActive = stringField(message, "activeTemplateId");
    PreferencesSnapshot snapshot(prefs);
    double macTime = snapshot.lastModified();
    emit(context.log,
         "Sync request - Chrome: " + decimalText(chromeTime) + ", Mac: " + decimalText(macTime));
    if (macTime > chromeTime) {
      return sendText(context, templatesMessage(snapshot, "", "",
                                                ",\"type\":\"syncResponse\",\"winner\":\"mac\""));
    }
    // Chrome wins ties (and NaN). Without a usable list nothing is stored: writing an empty
    // list in its place would wipe the user's templates.
    if (chromeTemplates) store(context, *chromeTemplates, chromeActive, chromeTime);
    return context.send(
        Json{{"type", "syncResponse"}, {"winner", "chrome"}, {"lastModified", chromeTime}});
  }

  if (*type == "getColors") {
    return sendText(context, colorsMessageText(prefs));
  }

  if (*type == "setColors") {
    std::optional<json::Array> templates = usableTemplates(message);
    std::optional<std::string> activeId = stringField(message, "activeTemplateId");
    std::optional<double> given = json::numberMember(message, "lastModified");
    double lastModified = given ? *given : context.now();
    if (templates) store(context, *templates, activeId, lastModified);
    // The reply is the same whether the list was stored, refused or could not be written.
    return context.send(Json{{"type", "setColorsResult"}, {"success", true}});
  }

  std::string text = kUnknownCommandPrefix + *type;
  emit(context.log, text);
  return context.send(Json{{"type", "error"}, {"message", text}});
}

}  // namespace tintdock::browser
