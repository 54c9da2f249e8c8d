// The name cut of setColors on names longer than the limit: 1,000 names of 101 to 200
// user-perceived characters, each cut to 100. Plain ASCII (the shortcut that looks at no
// character table), or one character in four from other scripts: accented Latin, CJK, Cyrillic,
// Devanagari, emoji with skin tones and joiners, and flags.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "unicode/unicode.h"

namespace tintdock::bench {
namespace {

std::vector<std::string> longNames(bool mixed) {
  // Each piece is one user-perceived character.
  const char* const ascii[] = {"a", "e", "o", "B", "r", " ", "1", "-"};
  const char* const other[] = {
      "\xC3\xA9",                  // é
      "e\xCC\x81",                 // e and a combining acute accent
      "\xE6\xA1\x9C",              // 桜
      "\xD0\x97",                  // З
      "\xE0\xA4\xA8\xE0\xA5\x80",  // नी: a letter and a spacing mark
      "\xF0\x9F\x8C\x8A",          // 🌊
      "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x8E\xA8",  // 👩🏽‍🎨
      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",                              // 🇩🇪
  };
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> length(101, 200);
  std::uniform_int_distribution<int> pick(0, 7);
  std::uniform_int_distribution<int> share(0, 3);
  std::vector<std::string> names(1000);
  for (std::string& name : names) {
    for (int n = length(random); n > 0; --n) {
      name += mixed && share(random) == 0 ? other[pick(random)] : ascii[pick(random)];
    }
  }
  return names;
}

void cutNames(benchmark::State& state, bool mixed) {
  const std::vector<std::string> names = longNames(mixed);
  for (auto _ : state) {
    for (const std::string& name : names) {
      benchmark::DoNotOptimize(unicode::prefixGraphemes(name, 100));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}

void BM_PrefixGraphemes_LongAsciiNames(benchmark::State& state) { cutNames(state, false); }
BENCHMARK(BM_PrefixGraphemes_LongAsciiNames)->Unit(benchmark::kMicrosecond);

void BM_PrefixGraphemes_LongMixedNames(benchmark::State& state) { cutNames(state, true); }
BENCHMARK(BM_PrefixGraphemes_LongMixedNames)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tintdock::bench
