// TintdockHost in process: getColors from the large store through its preferences calls.
#include <benchmark/benchmark.h>

#include "bench_fixtures.h"
#include "build_config.h"
#include "common/home.h"
#include "legacy-host/legacy_colors.h"

namespace tintdock::bench {
namespace {

void BM_LegacyGetColors_500x20(benchmark::State& state) {
  TempHome home("home500");
  auto discard = [](std::string_view) {};
  // Opened once, as the host opens it for its run.
  prefs::PreferencesDomain preferences =
      prefs::openDomain(homeDirectory(), build::kAppDomain, prefs::filePreferences());
  for (auto _ : state) {
    // The reply's text, as the host writes it to the browser.
    std::string reply = legacy::getColors(preferences, discard);
    if (reply.size() < 500 * 20 * 60) {
      state.SkipWithError("the large store did not read");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_LegacyGetColors_500x20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tintdock::bench
