// TintdockHost: started by the browser as a native-messaging host; ignores its arguments.
#include <csignal>

#include "build_config.h"
#include "legacy_host.h"
#include "platform/platform.h"
#include "common/temporary_files.h"

int main() {
  // A browser that has closed the pipe must not kill the host with a signal: the failed write
  // ends it normally instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Killed by SIGTERM, SIGINT or SIGHUP in the middle of a write, the process removes its
  // temporary file first and still ends by that signal, as a parent expects.
  tintdock::files::removeTemporaryFilesOnTermination();
  // getColors of a large store and setColors' rewrite of the preference file are megabytes of
  // fresh memory in a process that lives for a few requests.
  tintdock::platform::preferLargePagesForHeap();
  tintdock::legacy::HostOptions options;
  options.debugLog.path = tintdock::legacy::kDebugLogPath;
  options.pgrepPath = tintdock::build::kPgrepPath;
  options.mainAppProcessName = tintdock::build::kMainAppProcessName;
  options.appDomain = tintdock::build::kAppDomain;
  return tintdock::legacy::runHost(options);
}
