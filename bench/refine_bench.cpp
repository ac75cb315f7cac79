// Refine Edge on a 24-megapixel picture (6,000 × 4,000): a hard selection of a large soft-edged
// shape refined with the edge radius and the smart radius, with smoothing, feather and contrast
// only, and colour decontamination of the refined edge; by thread count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/algo/matting/decontaminate.hpp"
#include "ostrel/algo/matting/guided.hpp"
#include "ostrel/algo/matting/morphology.hpp"
#include "ostrel/algo/matting/refine.hpp"
#include "ostrel/base/parallel.hpp"

namespace {

using namespace ostrel;

constexpr std::int32_t kWidth = 6000, kHeight = 4000;
const geom::Rect kCanvas{0, 0, kWidth, kHeight};

// A fuzzy ellipse of warm colour over a cool background, with a ripple along its edge so that the
// edge is not one straight line.
double inside(std::int32_t x, std::int32_t y) {
  // Distances are scaled by the half-axes, 2200 and 1500 px, so that the plain ellipse is r = 1.
  const double dx = (x - 3000.0) / 2200.0, dy = (y - 2000.0) / 1500.0;
  // Forty waves fit round the shape. The count has to be whole, or the ripple would break where
  // atan2 jumps from pi to -pi. An amplitude of 0.01 moves the edge by up to about 22 px at the
  // left and right ends and 15 px at top and bottom.
  const double r = std::sqrt(dx * dx + dy * dy) + 0.01 * std::sin(std::atan2(dy, dx) * 40);
  // Coverage is 0.5 at r = 1 and runs from 1 to 0 while r grows by 1/300, which is a soft edge
  // about 7 px wide at the sides and 5 px at top and bottom.
  return std::clamp((1.0 - r) * 300.0 + 0.5, 0.0, 1.0);
}

const raster::Surface& picture() {
  static const raster::Surface s = [] {
    raster::Surface out(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
    std::vector<float> row(static_cast<std::size_t>(kWidth) * 4);
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth; ++x) {
        const float a = static_cast<float>(inside(x, y));
        float* p = row.data() + static_cast<std::size_t>(x) * 4;
        // Each channel blends the warm and the cool colour by coverage: at a = 0.5 red is 0.45 +
        // 0.05 = 0.5. The mix is baked into opaque pixels, which gives decontamination a
        // background tint to work on.
        p[0] = 0.9f * a + 0.1f * (1 - a);
        p[1] = 0.5f * a + 0.4f * (1 - a);
        p[2] = 0.2f * a + 0.8f * (1 - a);
        p[3] = 1;
      }
      out.write_region({0, y, kWidth, y + 1}, row);
    }
    return out;
  }();
  return s;
}

// The hard selection a lasso would give: the ellipse without the ripple.
const raster::Surface& selection() {
  static const raster::Surface s = [] {
    raster::Surface out(algo::selection::SELECTION);
    std::vector<float> row(kWidth);
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth; ++x) {
        const double dx = (x - 3000.0) / 2200.0, dy = (y - 2000.0) / 1500.0;
        row[static_cast<std::size_t>(x)] = dx * dx + dy * dy <= 1.0 ? 1.0f : 0.0f;
      }
      out.write_region({0, y, kWidth, y + 1}, row);
    }
    out.prune();
    return out;
  }();
  return s;
}

// The picture, the selection and its bounds are prepared before the loop, so their one-time
// construction on first use stays out of the timing. The worker limit must outlive the loop, as it
// is a scoped object.
void run(benchmark::State& state, const algo::matting::RefineParams& settings) {
  const algo::segment::SurfaceSampler sampler(picture());
  const auto reader = algo::matting::surface_reader(selection());
  const geom::Rect bounds = selection().content_bounds();
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto region = algo::matting::refine_mask_with(sampler, reader, bounds, kCanvas, settings, nullptr,
                                                  algo::matting::morph);
    benchmark::DoNotOptimize(region);
  }
  // The rate counts all 24 million canvas pixels per iteration, although the ellipse covers only
  // about 10.4 million of them.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kCanvas.area()) * state.iterations(),
                                               benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// These settings and the next ones differ only in the last flag, so the gap between the two times
// is the cost of the smart radius.
void BM_RefineEdgeRadius(benchmark::State& state) { run(state, {8, 20, 2, 10, 0, false}); }
void BM_RefineEdgeSmartRadius(benchmark::State& state) { run(state, {8, 20, 2, 10, 0, true}); }
void BM_RefineSmoothFeatherContrast(benchmark::State& state) { run(state, {0, 30, 4, 25, 20, false}); }

void BM_Decontaminate(benchmark::State& state) {
  const algo::segment::SurfaceSampler sampler(picture());
  // The mask is refined once, before the worker limit applies, so that the loop times
  // decontamination alone. The same 8 is passed to both steps.
  const auto region = algo::matting::refine_mask_with(sampler, algo::matting::surface_reader(selection()),
                                                      selection().content_bounds(), kCanvas, {8, 0, 0, 0, 0, false},
                                                      nullptr, algo::matting::morph);
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(algo::matting::decontaminate(picture(), *region, 8, 100));
}

// The macro begins with an arrow because it continues the expression that BENCHMARK opens. Each
// Arg is the worker limit read through range(0).
#define THREADS ->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_RefineEdgeRadius) THREADS;
BENCHMARK(BM_RefineEdgeSmartRadius) THREADS;
BENCHMARK(BM_RefineSmoothFeatherContrast) THREADS;
BENCHMARK(BM_Decontaminate) THREADS;

}  // namespace

BENCHMARK_MAIN();
