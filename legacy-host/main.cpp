// TintdockHost: started by the browser as a native-messaging host; ignores its arguments.
#include "build_config.h"
#include "common/home.h"
#include "common/startup.h"
#include "legacy-host/legacy_host.h"

int main() {
  // A browser that has closed the pipe must not kill the host with a signal. getColors of a
  // large store and setColors' rewrite of the preference file are megabytes of fresh memory in
  // a process that lives for a few requests.
  tintdock::startProcess();
  tintdock::legacy::HostOptions options;
  options.debugLog.path = tintdock::legacy::kDebugLogPath;
  options.pgrepPath = tintdock::build::kPgrepPath;
  options.mainAppProcessName = tintdock::build::kMainAppProcessName;
  options.appDomain = tintdock::build::kAppDomain;
  options.home = tintdock::homeDirectory();
  options.preferences =
      &tintdock::prefs::backendForHome(options.home, tintdock::prefs::systemPreferences());
  return tintdock::legacy::runHost(options);
}
