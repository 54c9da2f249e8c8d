// The preferences layer on a 2 MB preference file: reading it, and rewriting it with one key
// changed (read-modify-write, atomic replacement with fsync).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_fixtures.h"
#include "plist/plist.h"
#include "prefs/preferences.h"
#include "testing/preference_file.h"

namespace tintdock::bench {
namespace {

void copyBigFile(const TempHome& home) {
  std::filesystem::copy_file(std::filesystem::path(fixturesDir()) / "prefs_2mb.plist",
                             home.preferencesFile(),
                             std::filesystem::copy_options::overwrite_existing);
}

// Reads the file through `load` on every iteration.
template <class Load>
void readBigFile(benchmark::State& state, Load&& load) {
  TempHome home;
  copyBigFile(home);
  for (auto _ : state) {
    prefs::Loaded loaded = load(home.preferencesFile());
    if (loaded.status != files::ReadStatus::Ok) {
      state.SkipWithError("the 2 MB file did not load");
      break;
    }
    benchmark::DoNotOptimize(loaded);
  }
}

// What the programs do: the keys they use, the rest of the file checked.
void BM_PreferencesRead_2MB(benchmark::State& state) {
  constexpr std::string_view kKeys[] = {"colorTemplates", "activeTemplateId", "colorLastModified"};
  readBigFile(state, [&](const std::string& path) { return prefs::loadKeys(path, kKeys); });
}
BENCHMARK(BM_PreferencesRead_2MB)->Unit(benchmark::kMillisecond);

// Every value of the file built.
void BM_PreferencesReadWhole_2MB(benchmark::State& state) {
  readBigFile(state,
              [](const std::string& path) { return tintdock::testing::loadDictionary(path); });
}
BENCHMARK(BM_PreferencesReadWhole_2MB)->Unit(benchmark::kMillisecond);

void BM_PreferencesRewrite_2MB(benchmark::State& state) {
  TempHome home;
  copyBigFile(home);
  double stamp = 1.0;
  for (auto _ : state) {
    files::WriteResult written = prefs::updateFile(
        home.preferencesFile(), {{"colorLastModified", plist::makeReal(stamp += 1.0)}});
    if (!written.ok) {
      state.SkipWithError(written.error.c_str());
      break;
    }
  }
}
BENCHMARK(BM_PreferencesRewrite_2MB)->Unit(benchmark::kMillisecond);

void BM_PlistParse_2MB(benchmark::State& state) {
  const std::string bytes = readFixture("prefs_2mb.plist");
  for (auto _ : state) {
    auto parsed = plist::parse(bytes);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_PlistParse_2MB)->Unit(benchmark::kMillisecond);

void BM_PlistWriteBinary_2MB(benchmark::State& state) {
  auto parsed = plist::parse(readFixture("prefs_2mb.plist"));
  for (auto _ : state) {
    auto bytes = plist::writeBinary(*parsed.root);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PlistWriteBinary_2MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tintdock::bench
