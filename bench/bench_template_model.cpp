// The stored form of the large store (500 templates of 20 colours): decoding and encoding.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench_fixtures.h"
#include "template-model/template_model.h"

namespace tintdock::bench {
namespace {

void BM_DecodeTemplates_500x20(benchmark::State& state) {
  const std::string bytes = storedTemplates("home500");
  for (auto _ : state) {
    auto decoded = model::decodeTemplates(bytes);
    if (!decoded || decoded->size() != 500) {
      state.SkipWithError("the large store did not decode");
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeTemplates_500x20)->Unit(benchmark::kMillisecond);

void BM_EncodeTemplates_500x20(benchmark::State& state) {
  const auto decoded = model::decodeTemplates(storedTemplates("home500"));
  if (!decoded) {
    state.SkipWithError("the large store did not decode");
    return;
  }
  size_t size = 0;
  for (auto _ : state) {
    auto encoded = model::encodeTemplates(*decoded);
    size = encoded ? encoded->size() : 0;
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_EncodeTemplates_500x20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tintdock::bench
