// TintDockHelper: started by the browser as the extension's native-messaging host.
#include <unistd.h>

#include "browser-host/detection.h"
#include "browser-host/host_loop.h"
#include "build_config.h"
#include "common/home.h"
#include "common/startup.h"

int main() {
  using namespace tintdock;
  // A browser that has closed the pipe must not kill the host with a signal. A setColors
  // request or a large store is megabytes of fresh memory, and the rewrite of the preference
  // file another two buffers of its size, in a process that lives for one request.
  startProcess();

  browser::HostOptions options;  // 1.0 s ticks, 300 of them, 0.5 s exit pause, stdin/stdout
  options.env.isMainAppRunning = [] {
    return browser::isMainAppRunning(build::kPgrepPath, build::kMainAppProcessName);
  };
  // Diagnostics are discarded: stdout carries only frames and stderr stays silent.
  options.env.exitProcess = [] { _exit(0); };
  options.env.home = homeDirectory();
  options.env.preferences = &prefs::backendForHome(options.env.home, prefs::systemPreferences());
  browser::runHost(build::kAppDomain, options);
  _exit(0);
}
