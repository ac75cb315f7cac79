// Spelling suggestions of the built-in English dictionary for 50 common misspellings (the words of
// text_spell_words.txt), ten at most per word as the spelling check asks; and the dictionary's
// one-time build. text_spell_compare.sh runs `hunspell -a` with Debian's en_US on the same words.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/text/spell.hpp"

namespace {

using ostrel::text::spell::Dictionary;

const std::vector<std::string>& words() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    std::ifstream in(OSTREL_SPELL_WORDS);
    for (std::string w; std::getline(in, w);)
      if (!w.empty()) out.push_back(w);
    return out;
  }();
  return list;
}

void BM_SuggestMisspellings(benchmark::State& state) {
  const Dictionary& d = Dictionary::english();
  std::size_t total = 0;
  for (auto _ : state)
    for (const auto& w : words()) total += d.suggest(w, 10).size();
  state.counters["words"] = double(words().size());
  state.counters["suggestions/word"] =
      double(total) / double(state.iterations()) / double(words().size());
  state.SetItemsProcessed(std::int64_t(state.iterations() * words().size()));
}
BENCHMARK(BM_SuggestMisspellings)->Unit(benchmark::kMillisecond);

void BM_CheckMisspellings(benchmark::State& state) {
  const Dictionary& d = Dictionary::english();
  const ostrel::text::spell::Accepted none;
  std::size_t wrong = 0;
  for (auto _ : state)
    for (const auto& w : words()) wrong += d.check(w, none) ? 0 : 1;
  benchmark::DoNotOptimize(wrong);
  state.SetItemsProcessed(std::int64_t(state.iterations() * words().size()));
}
BENCHMARK(BM_CheckMisspellings)->Unit(benchmark::kMicrosecond);

}  // namespace

// The dictionary's build, once, before the timed rows: a process pays it on its first check.
int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t size = Dictionary::english().size();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("dictionary build: %.1f ms, %zu words\n", ms, size);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // One suggestion list per word, for the comparison script to set beside hunspell's.
  if (const char* out = std::getenv("OSTREL_SPELL_SUGGESTIONS")) {
    std::ofstream f(out);
    for (const auto& w : words()) {
      f << w << ':';
      for (const auto& s : Dictionary::english().suggest(w, 10)) f << ' ' << s;
      f << '\n';
    }
  }
  return 0;
}
