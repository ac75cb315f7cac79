// The pixel-rule selection commands through the session, as clients run them: Color Range on a
// 24-megapixel layer (sampled colours through Lab, a hue family and skin tones) and the Magic Wand
// on an 8,192 × 8,192 layer, contiguous and global; Select Subject and a Quick Selection stroke on
// 6 and 48 megapixels. Each iteration's step is undone (and the subject cache emptied) outside the
// timing, so the history never grows and every run asks the model. The peak resident memory of the
// process is reported.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "ostrel/cmds/catalog.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

void install_once() {
  static const bool done = [] {
    cmds::catalog::install();
    return true;
  }();
  (void)done;
}

Session& session_of(std::uint32_t w, std::uint32_t h) {
  install_once();
  static std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<Session>> sessions;
  auto& s = sessions[{w, h}];
  if (!s) {
    s = std::make_unique<Session>();
    doc::Document d("Bench", w, h, ColorMode::Rgb, SampleType::U8);
    doc::Layer layer = doc::Layer::raster("Photo", RGBA8);
    *layer.content.raster() = pattern_surface(RGBA8, geom::Rect::from_size(w, h));
    d.layers.push_back(std::move(layer));
    s->add_document(std::move(d), std::nullopt);
  }
  return *s;
}

void run_command(benchmark::State& state, std::uint32_t w, std::uint32_t h, const char* id, const char* params) {
  Session& session = session_of(w, h);
  const Value p = Value::parse(params);
  // Each run finds the subject again rather than answering from the cache.
  run_undone(state, session, id, p, [&] { session.subject_cache.clear(); });
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(w) * h * state.iterations(),
                                               benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
  state.counters["peak_MiB"] = status_mib("VmHWM");
}

void BM_ColorRangeSampled24MP(benchmark::State& state) {
  run_command(state, 6000, 4000, "select.colorRange", R"({"points":[[100,100],[2000,1500]],"fuzziness":40})");
}
BENCHMARK(BM_ColorRangeSampled24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorRangeReds24MP(benchmark::State& state) {
  run_command(state, 6000, 4000, "select.colorRange", R"({"select":"reds"})");
}
BENCHMARK(BM_ColorRangeReds24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorRangeSkin24MP(benchmark::State& state) {
  run_command(state, 6000, 4000, "select.colorRange", R"({"select":"skinTones"})");
}
BENCHMARK(BM_ColorRangeSkin24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MagicWandCommand8k(benchmark::State& state) {
  run_command(state, 8192, 8192, "select.magicWand",
              state.range(0) ? R"({"x":4096,"y":4096,"tolerance":40})" : R"({"x":4096,"y":4096,"tolerance":40,"contiguous":false})");
}
BENCHMARK(BM_MagicWandCommand8k)->ArgNames({"contiguous"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectSubjectCommand(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  run_command(state, w, h, "select.subject", "{}");
}
BENCHMARK(BM_SelectSubjectCommand)->ArgNames({"w", "h"})->Args({3000, 2000})->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuickSelectionCommand(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const std::string params = "{\"points\":[[" + std::to_string(w / 2) + "," + std::to_string(h / 2) + "],[" +
                             std::to_string(w / 2 + w / 20) + "," + std::to_string(h / 2 + h / 20) +
                             "]],\"size\":40,\"mode\":\"replace\"}";
  run_command(state, w, h, "select.quick", params.c_str());
}
BENCHMARK(BM_QuickSelectionCommand)->ArgNames({"w", "h"})->Args({3000, 2000})->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
