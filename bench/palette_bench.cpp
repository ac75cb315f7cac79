// The kernels of Indexed Color and the arbitrary canvas rotation on a 24-megapixel image (6000 ×
// 4000), each beside memcpy of the same float pixels: palette building, quantisation without and
// with dithering (error diffusion runs its rows in order, the others spread rows over the pool), and
// the projective resampling of an RGBA surface by 30 degrees with each kernel.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ostrel/algo/palette.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/raster/surface.hpp"

namespace {

using namespace ostrel;
using algo::palette::Dither;
using algo::palette::Forced;
using algo::palette::PaletteKind;

constexpr std::size_t W = 6000, H = 4000;

// A photograph-like field: smooth gradients with a texture, every pixel opaque.
const std::vector<raster::Rgba>& photo() {
  static const std::vector<raster::Rgba> px = [] {
    std::vector<raster::Rgba> out(W * H);
    for (std::size_t y = 0; y < H; ++y) {
      for (std::size_t x = 0; x < W; ++x) {
        const float t = static_cast<float>((x * 7 + y * 13) % 97) / 970.0f;
        out[y * W + x] = {static_cast<float>(x) / W * 0.9f + t, static_cast<float>(y) / H * 0.9f + t,
                          static_cast<float>((x + y) % 4096) / 4096.0f * 0.9f, 1.0f};
      }
    }
    return out;
  }();
  return px;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<raster::Rgba> copy(W * H);
  for (auto _ : state) {
    std::memcpy(copy.data(), photo().data(), W * H * sizeof(raster::Rgba));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildSelective(benchmark::State& state) {
  for (auto _ : state) {
    auto pal = algo::palette::build_palette(photo(), PaletteKind::Selective, 256, Forced::BlackWhite);
    benchmark::DoNotOptimize(pal);
  }
}
BENCHMARK(BM_BuildSelective)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Quantize(benchmark::State& state) {
  const auto pal = *algo::palette::build_palette(photo(), PaletteKind::Selective, 256, Forced::BlackWhite);
  const auto dither = static_cast<Dither>(state.range(0));
  std::vector<raster::Rgba> px(W * H);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(px.data(), photo().data(), W * H * sizeof(raster::Rgba));
    state.ResumeTiming();
    algo::palette::quantize(px, W, pal, dither, 0.75f, std::nullopt);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Quantize)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate30(benchmark::State& state) {
  static const raster::Surface surface = [] {
    raster::Surface s(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
    std::vector<float> row(W * 4);
    for (std::size_t y = 0; y < H; ++y) {
      std::memcpy(row.data(), photo().data() + y * W, W * sizeof(raster::Rgba));
      s.write_region({0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(W), static_cast<std::int32_t>(y + 1)},
                     row);
    }
    return s;
  }();
  const double c = 0.8660254037844387, sn = 0.5;
  const geom::Affine turn{{c, sn, -sn, c, 2000.0, -3000.0 * sn + 500.0}};
  const auto interp = static_cast<algo::transform::Interp>(state.range(0));
  for (auto _ : state) {
    auto out =
        algo::transform::warp_keep_default(surface, algo::transform::Homography::from_affine(turn), interp);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Rotate30)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
