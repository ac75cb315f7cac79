// The resampler and the projective warp on a 6,000 × 4,000 RGBA 8-bit picture: Image Size to a
// quarter of the pixels and to twice the side with each method, a 10° rotation and a perspective
// transform through the warp, and the 15° canvas turn of an opaque picture's rows as the file road
// makes it a band at a time. The Image Size rows give the output's megapixels per second, they and
// the perspective rows the growth of the process's peak resident memory while they ran (the picture
// itself excluded). bench/geometry_compare.sh runs the same sizes through the program beside libvips
// and ImageMagick.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>

#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/algo/resample.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/algo/transform/affine_band.hpp"
#include "ostrel/base/parallel.hpp"

namespace {

using ostrel::raster::Surface;
namespace resample = ostrel::algo::resample;
namespace transform = ostrel::algo::transform;

// The process's peak resident memory in MiB ("VmHWM"); reset with the kernel's clear_refs so that
// each row sees its own peak.
double peak_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

const Surface& picture() {
  static const Surface s = [] {
    Surface out({ostrel::color::ColorMode::Rgb, ostrel::color::SampleType::U8, true});
    std::vector<float> row(6000 * 4);
    for (int y = 0; y < 4000; y += 16) {
      for (int x = 0; x < 6000; ++x) {
        row[x * 4 + 0] = 0.5f + 0.5f * std::sin(x * 0.05f + y * 0.01f);
        row[x * 4 + 1] = 0.5f + 0.5f * std::cos(x * 0.013f - y * 0.07f);
        row[x * 4 + 2] = static_cast<float>((x ^ y) & 255) / 255.0f;
        row[x * 4 + 3] = 1;
      }
      std::vector<float> band;
      for (int k = 0; k < 16; ++k) band.insert(band.end(), row.begin(), row.end());
      out.write_region({0, y, 6000, y + 16}, band);
    }
    return out;
  }();
  return s;
}

void BM_ImageSize(benchmark::State& state) {
  const auto method = static_cast<resample::ResampleMethod>(state.range(0));
  const double f = state.range(1) == 0 ? 0.5 : 2.0;
  const Surface& src = picture();
  reset_peak();
  const double base = peak_mib();
  for (auto _ : state) {
    Surface out = resample::resize(src, method, ostrel::geom::Rect{0, 0, 6000, 4000}, f, f);
    benchmark::DoNotOptimize(out);
  }
  state.counters["MPx/s"] =
      benchmark::Counter(24.0 * f * f * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peak_mib() - base;
  state.SetLabel(f < 1 ? "24 MP to 6 MP" : "24 MP to 96 MP");
}
BENCHMARK(BM_ImageSize)
    ->ArgsProduct({{resample::Nearest, resample::Bilinear, resample::Bicubic, resample::BicubicSharper,
                    resample::Lanczos, resample::PreserveDetails},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The same picture's stored samples (RGB, 8 bits) through the row road of Image Size, as the file
// road asks for them: bands of about a megapixel of output, top to bottom.
void BM_ImageSizeRows(benchmark::State& state) {
  const auto method = static_cast<resample::ResampleMethod>(state.range(0));
  const std::uint32_t nw = state.range(1) == 0 ? 3000 : 12000, nh = state.range(1) == 0 ? 2000 : 8000;
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> rgb(std::size_t{6000} * 4000 * 3);
    const std::vector<std::uint8_t> rgba = picture().to_interleaved({0, 0, 6000, 4000});
    for (std::size_t i = 0; i < std::size_t{6000} * 4000; ++i)
      for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = rgba[i * 4 + c];
    return rgb;
  }();
  reset_peak();
  const double base = peak_mib();
  for (auto _ : state) {
    const auto r = resample::OpaqueResize::make(6000, 4000, nw, nh, method);
    if (!r) {
      state.SkipWithError("no row road");
      break;
    }
    ostrel::algo::blur::OpaqueRows in;
    in.width = 6000, in.height = 4000, in.colours = 3, in.bytes = bytes;
    const std::uint32_t band = std::max<std::uint32_t>(16, (1u << 20) / nw);
    std::vector<std::uint8_t> out(std::size_t{band} * nw * 3);
    for (std::uint32_t y = 0; y < nh; y += band) {
      const std::uint32_t y1 = std::min(nh, y + band);
      r->rows(in, y, y1, std::span(out).first(std::size_t{y1 - y} * nw * 3));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["MPx/s"] =
      benchmark::Counter(nw * double(nh) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peak_mib() - base;
  state.SetLabel(nw < 6000 ? "24 MP to 6 MP" : "24 MP to 96 MP");
}
BENCHMARK(BM_ImageSizeRows)
    ->ArgsProduct({{resample::Nearest, resample::Bilinear, resample::Bicubic, resample::Lanczos}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_Rotate10(benchmark::State& state) {
  const Surface& src = picture();
  const double r = 10 * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
  const transform::Homography h{{c, -s, 700, s, c, 0, 0, 0, 1}};
  for (auto _ : state) {
    auto out = transform::warp(src, {0, 0, 6000, 4000}, h, static_cast<transform::Interp>(state.range(0)),
                               std::nullopt);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Rotate10)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A 15° canvas turn of an opaque 6,000 × 4,000 RGB 8-bit picture's rows onto a white fill, as the
// file road makes it: bands of 288 output rows, on 1 worker (argument 1) or all (0).
void BM_TurnBand15(benchmark::State& state) {
  const std::uint32_t w = 6000, h = 4000;
  static const std::vector<std::uint8_t> rows = [&] {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return out;
  }();
  const double r = 15 * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
  const std::uint32_t ow = static_cast<std::uint32_t>(std::ceil(c * w + s * h)),
                      oh = static_cast<std::uint32_t>(std::ceil(s * w + c * h));
  const transform::Homography map{{c, -s, ow / 2.0 - (c * w / 2.0 - s * h / 2.0), s, c,
                                   oh / 2.0 - (s * w / 2.0 + c * h / 2.0), 0, 0, 1}};
  const float fill[4] = {1, 1, 1, 1};
  const auto band = transform::AffineBand::make(w, h, 3, false, map, transform::Interp::Bicubic, ow, oh, fill);
  if (!band) {
    state.SkipWithError("no band road");
    return;
  }
  std::optional<ostrel::base::WorkerLimit> limit;
  if (state.range(0) > 0) limit.emplace(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> out(std::size_t{ow} * 288 * 3);
  for (auto _ : state) {
    for (std::uint32_t y0 = 0; y0 < oh; y0 += 288) {
      const std::uint32_t y1 = std::min(oh, y0 + 288);
      ostrel::algo::blur::OpaqueRows in;
      in.width = w, in.height = h, in.colours = 3, in.bytes = rows;
      band->rows(in, y0, y1, std::span(out).subspan(0, std::size_t{y1 - y0} * ow * 3));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] = benchmark::Counter(double(ow) * oh / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TurnBand15)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A perspective Free Transform's pixel work: the frame's corners pulled in, as geometry_compare.sh
// does it beside `vips mapim`.
void BM_Perspective(benchmark::State& state) {
  const Surface& src = picture();
  const auto h = transform::Homography::rect_to_quad(0, 0, 6000, 4000,
                                                     {{{240, 160}, {5880, 0}, {6000, 4000}, {0, 3760}}});
  reset_peak();
  const double base = peak_mib();
  for (auto _ : state) {
    auto out = transform::warp(src, {0, 0, 6000, 4000}, *h, static_cast<transform::Interp>(state.range(0)),
                               std::nullopt);
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_MiB"] = peak_mib() - base;
}
BENCHMARK(BM_Perspective)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
