// The in-process benchmarks. Every benchmark that touches files runs in a temporary home
// (bench::TempHome); the real home is never read or written.
#include <csignal>

#include <benchmark/benchmark.h>

#include "bench_fixtures.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // The heap set up as the three programs set up theirs: large blocks stay on the heap and are
  // reused from one iteration to the next instead of being mapped, faulted in and unmapped.
  tintdock::platform::preferLargePagesForHeap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tintdock::bench::fixturesDir();  // generate before any timing starts
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
