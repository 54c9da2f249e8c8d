#include "setup-tool/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace tintdock::setup {
namespace {

TEST(SignalsTest, NamesASignalWithItsNumber) {
  const struct {
    int signal;
    std::string name;
  } cases[] = {
      {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGSEGV, "SIGSEGV"},
      {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGPIPE, "SIGPIPE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signalName(c.signal), c.name);
    EXPECT_EQ(killedBy(c.signal),
              "killed by " + c.name + " (signal " + std::to_string(c.signal) + ")");
  }
  EXPECT_EQ(killedBy(SIGKILL), "killed by SIGKILL (signal 9)");
  // A number no system here names (Linux's real-time signals have none either).
  EXPECT_EQ(signalName(100), "signal 100");
  EXPECT_EQ(killedBy(100), "killed by signal 100");
}

TEST(SignalsTest, GivesEachSystemsLikelyCause) {
  const struct {
    int signal;
    Layout layout;
    const char* says;  // a word the cause must hold; nullptr: no cause
  } cases[] = {
      {SIGKILL, Layout::MacOS, "quarantine"}, {SIGKILL, Layout::MacOS, "signature"},
      {SIGKILL, Layout::Linux, "memory"},     {SIGSEGV, Layout::Linux, "crashed"},
      {SIGBUS, Layout::MacOS, "crashed"},     {SIGTERM, Layout::Linux, "asked it to stop"},
      {SIGUSR1, Layout::MacOS, nullptr},
  };
  for (const auto& c : cases) {
    const std::string cause = likelyCause(c.signal, c.layout);
    if (c.says == nullptr) {
      EXPECT_EQ(cause, "") << signalName(c.signal);
    } else {
      EXPECT_NE(cause.find(c.says), std::string::npos) << signalName(c.signal) << ": " << cause;
    }
  }
  EXPECT_EQ(likelyCause(SIGKILL, Layout::Linux).find("quarantine"), std::string::npos);
}

}  // namespace
}  // namespace tintdock::setup
