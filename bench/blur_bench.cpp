// The exact Gaussian's kernel on one tile: a 256 × 256 RGBA window with its halo, straight and
// premultiplied, at σ 1, 2.5 and 4, in multiply-adds per second of the row and column passes; the
// whole-layer runs and the libvips comparison are filter_bench's and blur_compare.sh's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/algo/filters/blur.hpp"

namespace {

using namespace ostrel;

constexpr std::int32_t kTile = 256;

algo::image::Image window(std::int32_t reach) {
  algo::image::Image w;
  w.rect = geom::Rect{0, 0, kTile, kTile}.inflate(reach);
  w.channels = 4;
  w.samples.resize(w.rect.area() * 4);
  std::uint32_t h = 1;
  for (std::size_t i = 0; i < w.samples.size(); ++i) {
    h = h * 1664525u + 1013904223u;
    w.samples[i] = (i % 4 == 3) ? 1.0f - static_cast<float>(h >> 28) / 64.0f : static_cast<float>(h >> 8) / 16777216.0f;
  }
  return w;
}

void BM_ExactGaussianTile(benchmark::State& state) {
  const float sigma = static_cast<float>(state.range(0)) / 10.0f;
  const bool alpha = state.range(1) != 0;
  const std::size_t taps = algo::blur::gaussian_kernel(sigma).size();
  const auto reach = static_cast<std::int32_t>(taps / 2);
  const algo::image::Image w = window(reach);
  const geom::Rect tile{0, 0, kTile, kTile};
  for (auto _ : state) {
    auto out = algo::blur::gaussian(w, tile, alpha, sigma);
    benchmark::DoNotOptimize(out.data());
  }
  const double row_pass = static_cast<double>(kTile + 2 * reach) * kTile * 4 * static_cast<double>(taps);
  const double column_pass = static_cast<double>(kTile) * kTile * 4 * static_cast<double>(taps);
  state.counters["Gmac/s"] = benchmark::Counter((row_pass + column_pass) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kTile) * kTile * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// σ in tenths; straight (0) or premultiplied (1).
BENCHMARK(BM_ExactGaussianTile)->ArgsProduct({{10, 25, 40}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
