// Oil Paint, Crystallize, Lens Flare and Lighting Effects on a 6,000 × 4,000 RGBA 8-bit photo at
// 1 and 8 threads, and a 256-colour adaptive palette with Floyd–Steinberg dithering of the same
// photo, with its error against the source. stylize_compare.sh runs ImageMagick, G'MIC and pngquant
// on the same picture; `stylize_bench --write-input=FILE.ppm` writes it and exits.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mosaic_photo.hpp"
#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/palette.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/raster/surface.hpp"

namespace {

using namespace ostrel;
using namespace algo::filters;

constexpr std::int32_t kW = bench::PHOTO_W, kH = bench::PHOTO_H;
constexpr geom::Rect kCanvas{0, 0, kW, kH};
constexpr color::PixelFormat kRgba8{color::ColorMode::Rgb, color::SampleType::U8, true};

// The photo is loaded on the first call and kept until the process ends; later calls return the
// same image. A caller has to fetch it before its timed loop, or the first iteration pays for the
// loading.
const codecs::Image& photo() {
  static const codecs::Image img = bench::mosaic_photo(OSTREL_TESTDATA);
  return img;
}

// Widens the photo's 3 interleaved bytes per pixel to 4 with an opaque alpha, once, on the first
// call. Pixel 2 reads bytes 6 to 8 and fills bytes 8 to 11, so the photo has to hold at least kW ×
// kH × 3 bytes in row order.
const raster::Surface& layer() {
  static const raster::Surface s = [] {
    const auto& rgb = photo().pixels;
    std::vector<std::uint8_t> px(kCanvas.area() * 4);
    for (std::size_t i = 0; i < kCanvas.area(); ++i) {
      px[i * 4] = rgb[i * 3], px[i * 4 + 1] = rgb[i * 3 + 1], px[i * 4 + 2] = rgb[i * 3 + 2], px[i * 4 + 3] = 255;
    }
    return raster::Surface::from_interleaved(kRgba8, kCanvas, px);
  }();
  return s;
}

void run(benchmark::State& state, const algo::FilterParams& p) {
  const raster::Surface& s = layer();
  // The benchmark's argument is the thread count; the limit object lives until run returns, so it
  // covers the whole loop.
  base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = algo::apply_in(s, p, kCanvas, kCanvas, nullptr, kCanvas);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Pixels of all iterations together, which kIsRate divides by the elapsed time; UseRealTime at
  // registration makes that wall-clock time.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kCanvas.area()) * state.iterations(),
                                               benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void BM_OilPaint(benchmark::State& state) { run(state, OilPaint{4, 5, 1, 5, true, -60, 1}); }
void BM_Crystallize(benchmark::State& state) { run(state, Crystallize{10, 0}); }
void BM_LensFlare(benchmark::State& state) { run(state, LensFlare{100, 0.3f, 0.35f, LensType::Zoom}); }
void BM_LightingEffects(benchmark::State& state) {
  run(state, LightingEffects{{Light{LightKind::Spot, 0.25f, 0.2f, 0.6f, 0.5f, 0.55f, 0, 0, {1, 1, 1}, 75, 45, 50, 0}},
                             0, 0, 0, 8, TextureChannel::Luminance, 50, true});
}

// Palette building and Floyd–Steinberg mapping to 256 colours, with the mean absolute error and the
// PSNR of the mapped photo against the source.
void BM_Palette256Diffusion(benchmark::State& state) {
  const auto& rgb = photo().pixels;
  std::vector<raster::Rgba> src(kCanvas.area());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = {rgb[i * 3] / 255.0f, rgb[i * 3 + 1] / 255.0f, rgb[i * 3 + 2] / 255.0f, 1};
  std::vector<raster::Rgba> px;
  double mae = 0, psnr = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The mapping writes its result back into px, which the error sums below rely on, so each
    // iteration needs an unmapped copy; the copying stays outside the timing.
    px = src;
    state.ResumeTiming();
    const auto pal = algo::palette::build_palette(px, algo::palette::PaletteKind::Adaptive, 256, algo::palette::Forced::None);
    auto idx = algo::palette::quantize(px, kW, *pal, algo::palette::Dither::Diffusion, 1.0f, std::nullopt);
    benchmark::DoNotOptimize(idx);
  }
  // Measured after the loop, on the pixels the last iteration left in px, so it adds nothing to
  // the time.
  double abs_sum = 0, sq_sum = 0;
  for (std::size_t i = 0; i < px.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      // Back to 8-bit steps: 130/255 against 128/255 gives 2. Alpha is left out, hence 3 values
      // per pixel in n.
      const double d = (px[i][c] - src[i][c]) * 255.0;
      abs_sum += std::abs(d), sq_sum += d * d;
    }
  const double n = static_cast<double>(px.size()) * 3;
  mae = abs_sum / n;
  // Peak 255 over the mean squared error: an error of 65.025 gives a ratio of 1000, which is 30
  // dB.
  psnr = 10 * std::log10(255.0 * 255.0 / (sq_sum / n));
  state.counters["MAE"] = mae;
  state.counters["PSNR"] = psnr;
}

BENCHMARK(BM_OilPaint)->Args({1})->Args({8})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Crystallize)->Args({1})->Args({8})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LensFlare)->Args({1})->Args({8})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LightingEffects)->Args({1})->Args({8})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Palette256Diffusion)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Matches only at the start of the argument; the 14 below is the length of this prefix. It is
    // handled before the benchmark library sees the arguments, so nothing is timed.
    if (a.rfind("--write-input=", 0) == 0) {
      const auto& px = photo().pixels;
      FILE* f = std::fopen(a.substr(14).c_str(), "wb");
      if (!f) return 1;
      // Binary PPM takes interleaved RGB bytes straight after this header, so the photo's buffer
      // is written unchanged.
      std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
      std::fwrite(px.data(), 1, px.size(), f);
      std::fclose(f);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
