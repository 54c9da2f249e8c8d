#include "browser-host/detection.h"

#include "common/process.h"
#include "unicode/unicode.h"

namespace tintdock::browser {

bool isMainAppRunning(const std::string& toolPath, const std::string& processName, const Log& log,
                      std::chrono::milliseconds watchdog) {
  process::Options options;
  options.pipeStderr = true;  // the tool's complaints never reach the browser's log
  options.timeout = watchdog;
  process::Result result = process::run(toolPath, {"-x", processName}, options);
  if (!result.started) {
    if (log) log(kPgrepFailedPrefix + result.startError);
    return false;
  }
  if (result.exited && result.exitStatus == 0 && !result.timedOut) return true;
  if (log) {
    // Only for the diagnostic: output that is not UTF-8 reads as nothing.
    std::string_view output = unicode::isValidUtf8(result.output)
                                  ? unicode::trimWhitespaceAndNewlines(result.output)
                                  : std::string_view();
    log(kPgrepFalsePrefix + std::string(output) + "'");
  }
  return false;
}

}  // namespace tintdock::browser
