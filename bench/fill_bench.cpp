// Edit > Fill with a pattern and the Gradient tool on a 6,000 × 4,000 (24-megapixel) RGBA layer
// through the session. The pattern and the gradient are made a row at a time inside each tile, so
// neither holds a picture of the canvas; the counters give the resident growth and the peak.
// Each fill is undone outside the timing.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel::bench;

constexpr std::uint32_t WIDTH = 6000, HEIGHT = 4000;

void install_once() {
  static const bool done = [] {
    ostrel::cmds::catalog::install();
    return true;
  }();
  (void)done;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

void run_fill(benchmark::State& state, std::string_view id, const Value& params) {
  install_once();
  Session session;
  ostrel::doc::Document d("Bench", WIDTH, HEIGHT, ColorMode::Rgb, SampleType::U8);
  ostrel::doc::Layer layer = ostrel::doc::Layer::raster("Layer 1", RGBA8);
  *layer.content.raster() = pattern_surface(RGBA8, {0, 0, static_cast<std::int32_t>(WIDTH), static_cast<std::int32_t>(HEIGHT)});
  d.layers.push_back(std::move(layer));
  session.add_document(std::move(d), std::nullopt);
  const double rss_before = status_mib("VmRSS");
  run_undone(state, session, id, params);
  state.counters["rss_growth_MiB"] = status_mib("VmRSS") - rss_before;
  state.counters["peak_MiB"] = status_mib("VmHWM");
  state.counters["load_1min"] = load_average();
  state.counters["Mpx_per_s"] =
      benchmark::Counter(static_cast<double>(WIDTH) * HEIGHT / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FillPattern(benchmark::State& state) {
  run_fill(state, "edit.fill", Value{{"contents", "pattern"}, {"pattern", "Paper Noise"}, {"scale", 150}, {"angle", 30}});
}
BENCHMARK(BM_FillPattern)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FillPatternMultiply(benchmark::State& state) {
  run_fill(state, "edit.fill", Value{{"contents", "pattern"}, {"pattern", "Bricks"}, {"mode", "multiply"}, {"opacity", 70}});
}
BENCHMARK(BM_FillPatternMultiply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_GradientLinear(benchmark::State& state) {
  run_fill(state, "paint.gradient", Value{{"from", {0, 0}}, {"to", {6000, 4000}}, {"colors", {"#102030", "#f0e0d0", "#ff0000"}}});
}
BENCHMARK(BM_GradientLinear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_GradientAngle(benchmark::State& state) {
  run_fill(state, "paint.gradient", Value{{"from", {3000, 2000}}, {"to", {6000, 2000}}, {"style", "angle"}});
}
BENCHMARK(BM_GradientAngle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
