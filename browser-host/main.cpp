// TintDockHelper: started by the browser as the extension's native-messaging host.
#include <signal.h>
#include <unistd.h>

#include "build_config.h"
#include "detection.h"
#include "host_loop.h"
#include "platform/platform.h"
#include "common/temporary_files.h"

int main() {
  using namespace tintdock;
  // A browser that has closed the pipe must not kill the host with a signal; the failed write
  // ends it with status 0 instead.
  signal(SIGPIPE, SIG_IGN);
  // Killed by SIGTERM, SIGINT or SIGHUP in the middle of a write, the process removes its
  // temporary file first and still ends by that signal, as a parent expects.
  files::removeTemporaryFilesOnTermination();
  // A setColors request or a large store is megabytes of fresh memory, and the rewrite of the
  // preference file another two buffers of its size, in a process that lives for one request.
  platform::preferLargePagesForHeap();

  browser::HostOptions options;  // 1.0 s ticks, 300 of them, 0.5 s exit pause, stdin/stdout
  options.env.isMainAppRunning = [] {
    return browser::isMainAppRunning(build::kPgrepPath, build::kMainAppProcessName);
  };
  // Diagnostics are discarded: stdout carries only frames and stderr stays silent.
  options.env.exitProcess = [] { _exit(0); };
  browser::runHost(build::kAppDomain, options);
  _exit(0);
}
