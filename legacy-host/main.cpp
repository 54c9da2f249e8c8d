// TintdockHost: started by the browser as a native-messaging host; ignores its arguments.
#include <csignal>

#include "build_config.h"
#include "legacy_host.h"

int main() {
  // A browser that has closed the pipe must not kill the host with a signal: the failed write
  // ends it normally instead.
  std::signal(SIGPIPE, SIG_IGN);
  tintdock::legacy::HostOptions options;
  options.debugLog.path = tintdock::legacy::kDebugLogPath;
  options.pgrepPath = tintdock::build::kPgrepPath;
  options.mainAppProcessName = tintdock::build::kMainAppProcessName;
  options.appDomain = tintdock::build::kAppDomain;
  return tintdock::legacy::runHost(options);
}
