#include "common/host_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace tintdock::replies {
namespace {

TEST(HostReplies, WriteTheirKeysSortedAndCompact) {
  struct Case {
    const char* name;
    std::string reply;
    const char* text;
  };
  const Case cases[] = {
      {"pong", messageReply("pong", "Hello from Standalone Host!"),
       R"({"message":"Hello from Standalone Host!","type":"pong"})"},
      {"error naming a type with a quote and a line break",
       messageReply("error", "Unknown command: a\"b\n"),
       R"({"message":"Unknown command: a\"b\n","type":"error"})"},
      {"running", statusReply(true, 4242), R"({"isRunning":true,"pid":4242,"type":"status"})"},
      {"not running, largest pid", statusReply(false, 2147483647),
       R"({"isRunning":false,"pid":2147483647,"type":"status"})"},
      {"stored", setColorsResultReply(true), R"({"success":true,"type":"setColorsResult"})"},
      {"not stored", setColorsResultReply(false), R"({"success":false,"type":"setColorsResult"})"},
      {"refused", setColorsResultReply(false, "Invalid message format"),
       R"({"error":"Invalid message format","success":false,"type":"setColorsResult"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reply, c.text) << c.name;
}

}  // namespace
}  // namespace tintdock::replies
