// The in-process benchmarks. Every benchmark that touches files runs in a temporary home
// (bench::TempHome); the real home is never read or written.
#include <benchmark/benchmark.h>

#include "bench_fixtures.h"
#include "common/startup.h"

int main(int argc, char** argv) {
  // The process set up as the three programs set up theirs: large blocks stay on the heap and
  // are reused from one iteration to the next instead of being mapped, faulted in and unmapped.
  tintdock::startProcess();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tintdock::bench::fixturesDir();  // generate before any timing starts
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
