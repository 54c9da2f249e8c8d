#include "common/host_replies.h"

#include "json/writer.h"

namespace tintdock::replies {

std::string messageReply(std::string_view type, std::string_view message) {
  return json::objectText([&](json::Writer& writer) {
    writer.key("message");
    writer.string(message);
    writer.key("type");
    writer.string(type);
  });
}

std::string statusReply(bool isRunning, int32_t pid) {
  return json::objectText([&](json::Writer& writer) {
    writer.key("isRunning");
    writer.boolean(isRunning);
    writer.key("pid");
    writer.integer(pid);
    writer.key("type");
    writer.string("status");
  });
}

std::string setColorsResultReply(bool success, std::string_view error) {
  return json::objectText([&](json::Writer& writer) {
    if (!error.empty()) {
      writer.key("error");
      writer.string(error);
    }
    writer.key("success");
    writer.boolean(success);
    writer.key("type");
    writer.string("setColorsResult");
  });
}

}  // namespace tintdock::replies
