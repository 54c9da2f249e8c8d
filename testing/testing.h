// Test-only helpers: a temporary home, framed messages, running the built programs as child
// processes, forked children as an unprivileged user, a stand-in main application, and Python's
// plistlib as an independent reader.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/child.h"
#include "testing/plist_fixture.h"
#include "testing/unprivileged.h"

namespace tintdock::testing {

// A fresh folder under $TMPDIR that becomes $HOME for the lifetime of the object; the previous
// $HOME is restored and the folder removed afterwards. Tests never touch the real home.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // home + "/Library/Preferences/" + name, creating the folder.
  std::string preferencesFile(std::string_view fileName) const;

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// Writes `bytes` to `path`, creating parent folders.
void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);

// A frame: 4-byte native-order length followed by `body`.
std::string frame(std::string_view body);
std::string frameJson(const nlohmann::json& message);
// Splits a stream of frames into their bodies parsed as JSON (throws on malformed output).
std::vector<nlohmann::json> parseFrames(std::string_view stream);

struct RunResult {
  int exitStatus = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

struct RunOptions {
  std::vector<std::string> args;
  std::string input;                         // written to stdin, which is then closed
  bool closeStdin = true;                    // false: keep stdin open until the child exits
  std::chrono::milliseconds timeout{20000};  // the child is killed after this (a test failure)
};

// Runs a program (absolute path) with the current environment as a Child whose three streams are
// pipes: writes `input`, collects both outputs until they end, and waits for the exit.
RunResult runProgram(const std::string& path, const RunOptions& options);

// Paths of the built programs (set by CMake).
std::string helperPath();  // TintDockHelper
std::string mcpPath();     // TintdockMCP
std::string hostPath();    // TintdockHost

// A stand-in main application: a copy of `sleep` named as the main application's process, so
// that pgrep -x finds it. Started on construction, stopped by its pid on stop() or destruction.
class StandInMainApp {
 public:
  explicit StandInMainApp(std::string_view processName = "Tintdock");
  ~StandInMainApp();
  void stop();
  pid_t pid() const;  // -1 once stopped

 private:
  std::string dir_;
  std::optional<Child> process_;
};

// The pids (pgrep's lines) of processes named exactly `processName`, or an empty text when
// none runs. On a developer's Mac the real application may be running beside the suite.
std::string processesNamed(std::string_view processName);

// The reason to skip a test whose outcome depends on whether the main application runs, when a
// process of that name that no test started is running on this machine; empty otherwise. Call
// it before the test starts a stand-in of its own (tests holding the "main_app" lock run one at
// a time, so any such process is not the suite's).
std::string mainAppSkipReason(std::string_view processName = "Tintdock");

// Skips the current test (CTest reports it as skipped) when mainAppSkipReason gives a reason.
#define TINTDOCK_SKIP_IF_MAIN_APP_RUNS(name)                                                \
  do {                                                                                      \
    if (std::string reason = ::tintdock::testing::mainAppSkipReason(name); !reason.empty()) \
      GTEST_SKIP() << reason;                                                               \
  } while (0)

// Runs python3 with `script` (plistlib and json are imported; `sys.argv[1:]` = args) and
// returns its stdout; throws on a non-zero exit.
std::string python(std::string_view script, const std::vector<std::string>& args = {});

}  // namespace tintdock::testing
