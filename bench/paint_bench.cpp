// Dabs per second: our dab rasteriser (coverage of one dab, then built up into a float canvas the
// way a stroke's coverage grows) beside libmypaint's dab loop (mypaint_surface_draw_dab into its
// fixed tiled surface, flushed by end_atomic every batch), for soft, hard and sampled tips at
// diameters 5, 50 and 500. libmypaint has no sampled tips: its soft dab stands beside ours there.
// One thread each: run with OMP_NUM_THREADS=1, libmypaint's tile processing otherwise uses OpenMP.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ostrel/paint/brush_context.hpp"

#if OSTREL_BENCH_MYPAINT
extern "C" {
#include <mypaint-fixed-tiled-surface.h>
}
#endif

namespace {

using namespace ostrel;

constexpr int CANVAS = 2048;
constexpr int BATCH = 32;

enum Tip : int { Soft, Hard, Sampled };

brush::BrushSettings brush_for(int tip) {
  brush::BrushSettings b;
  b.hardness = tip == Hard ? 1.0f : 0.5f;
  if (tip == Sampled) {
    // A soft disc of 128 × 128 samples: the size of a typical stored tip.
    std::vector<std::uint16_t> s(128 * 128);
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        const double r = std::hypot(x + 0.5 - 64.0, y + 0.5 - 64.0) / 64.0;
        s[y * 128 + x] = static_cast<std::uint16_t>(r >= 1.0 ? 0 : 65535 * (1.0 - r * r));
      }
    }
    b.tip = brush::GrayTile(128, 128, std::move(s));
  }
  return b;
}

// Dab k of a stroke that crosses the canvas at a quarter of the diameter per dab.
void dab_centre(std::int64_t k, float diameter, double& x, double& y) {
  const double step = diameter * 0.25;
  const double span = CANVAS - 2.0 * diameter - 2.0;
  const double along = std::fmod(static_cast<double>(k) * step, span);
  x = diameter + 1.0 + along;
  y = diameter + 1.0 + std::fmod(along * 0.61803398875, span);
}

void BM_OurDabs(benchmark::State& state) {
  const int tip = static_cast<int>(state.range(0));
  const float diameter = static_cast<float>(state.range(1));
  const paint::BrushContext ctx(brush_for(tip));
  std::vector<float> canvas(static_cast<std::size_t>(CANVAS) * CANVAS, 0.0f);
  std::vector<float> scratch;
  std::int64_t k = 0;
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i, ++k) {
      paint::Dab d;
      dab_centre(k, diameter, d.x, d.y);
      d.radius = diameter * 0.5f;
      const geom::Rect r = ctx.dab_rect(d, false);
      ctx.rasterize_into(d, false, r, scratch, nullptr);
      const std::size_t w = r.width();
      for (std::int32_t y = r.y0; y < r.y1; ++y) {
        float* row = canvas.data() + static_cast<std::size_t>(y) * CANVAS + r.x0;
        const float* v = scratch.data() + static_cast<std::size_t>(y - r.y0) * w;
        for (std::size_t x = 0; x < w; ++x) row[x] += v[x] * (1.0f - row[x]);
      }
    }
    benchmark::DoNotOptimize(canvas.data());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}

#if OSTREL_BENCH_MYPAINT
void BM_MyPaintDabs(benchmark::State& state) {
  const int tip = static_cast<int>(state.range(0));
  const float diameter = static_cast<float>(state.range(1));
  MyPaintFixedTiledSurface* fixed = mypaint_fixed_tiled_surface_new(CANVAS, CANVAS);
  MyPaintSurface* surface = mypaint_fixed_tiled_surface_interface(fixed);
  const float hardness = tip == Hard ? 1.0f : 0.5f;
  std::int64_t k = 0;
  for (auto _ : state) {
    mypaint_surface_begin_atomic(surface);
    for (int i = 0; i < BATCH; ++i, ++k) {
      double x, y;
      dab_centre(k, diameter, x, y);
      mypaint_surface_draw_dab(surface, static_cast<float>(x), static_cast<float>(y), diameter * 0.5f, 0.0f,
                               0.0f, 0.0f, 1.0f, hardness, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    }
    MyPaintRectangle roi;
    mypaint_surface_end_atomic(surface, &roi);
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
  mypaint_surface_unref(surface);
}
#endif

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tip", "diameter"});
  for (int tip : {Soft, Hard, Sampled}) {
    for (int d : {5, 50, 500}) b->Args({tip, d});
  }
}

BENCHMARK(BM_OurDabs)->Apply(sizes);
#if OSTREL_BENCH_MYPAINT
BENCHMARK(BM_MyPaintDabs)->Apply(sizes);
#endif

}  // namespace

BENCHMARK_MAIN();
