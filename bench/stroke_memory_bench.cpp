// A brush stroke corner to corner across a 16384 × 16384 canvas: the stroke's memory follows the
// band it sweeps, not its bounding box. Run one size per process to read its own peak:
//   stroke_memory_bench --benchmark_filter='Diagonal/50$'
// Counters: swept_mpx (pixels of the coverage tiles the stroke made), bounds_mpx (its bounding box),
// coverage_mb (what the coverage held), tiles_mb (the surface tiles the stroke wrote), peak_rss_mb.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

#include "ostrel/paint/render.hpp"
#include "ostrel/raster/surface.hpp"

namespace {

using namespace ostrel;

constexpr double SIDE = 16384.0;

std::vector<paint::StrokePoint> diagonal() {
  std::vector<paint::StrokePoint> points;
  for (int i = 0; i <= 64; ++i) {
    paint::StrokePoint p;
    p.x = SIDE * i / 64.0;
    p.y = SIDE * i / 64.0;
    p.time = 16.0 * i;
    points.push_back(p);
  }
  return points;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void Diagonal(benchmark::State& state) {
  brush::BrushSettings b;
  b.size = static_cast<float>(state.range(0));
  b.hardness = 0.8f;
  b.spacing = 0.1f;
  b.color = {0.2f, 0.4f, 0.8f, 1.0f};
  const color::PixelFormat rgba8{color::ColorMode::Rgb, color::SampleType::U8, true};
  const auto points = diagonal();
  double swept = 0, bounds = 0, coverage = 0, tiles = 0;
  for (auto _ : state) {
    raster::Surface target(rgba8);
    const raster::Surface base = target;
    paint::StrokeRenderer renderer(b, rgba8, 1.0f);
    renderer.push(points);
    renderer.finish();
    auto damage = renderer.composite(base, target, nullptr, false);
    if (!damage) state.SkipWithError("refused");
    swept = static_cast<double>(renderer.coverage().tiles().size()) * paint::COV_TILE_PIXELS / 1e6;
    bounds = static_cast<double>(renderer.coverage().bounds().area()) / 1e6;
    coverage = static_cast<double>(renderer.coverage().held_bytes()) / 1048576.0;
    tiles = static_cast<double>(target.tiles().size()) * raster::TILE_PIXELS * rgba8.bytes_per_pixel() /
            1048576.0;
    benchmark::DoNotOptimize(target);
  }
  state.counters["swept_mpx"] = swept;
  state.counters["bounds_mpx"] = bounds;
  state.counters["coverage_mb"] = coverage;
  state.counters["tiles_mb"] = tiles;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(Diagonal)->Arg(5)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
