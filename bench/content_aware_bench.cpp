// Content-Aware Fill of a round hole covering 5 % of a 6,000 × 4,000 photo (RGBA floats, as the Fill
// command reads a layer), everything outside the hole usable as source; with the peak memory the
// fill adds. Beside OpenCV's inpaint (Telea and Navier-Stokes, radius 3) on the same photo and hole
// in 8-bit RGB, when its photo module is installed. Content-Aware Scale of the same photo to 80 %
// of its width by seam carving (RGB floats); seam_compare.sh runs ImageMagick's -liquid-rescale.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "mosaic_photo.hpp"
#include "ostrel/algo/content_aware.hpp"
#include "ostrel/algo/seam.hpp"
#include "ostrel/base/testing/build_paths.hpp"

#ifdef OSTREL_BENCH_OPENCV_PHOTO
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

using ostrel::bench::PHOTO_H;
using ostrel::bench::PHOTO_W;

// The name is passed with its colon. For a line such as "VmRSS:    1234 kB", substr drops the name
// and one separator, and stol skips the remaining blanks and stops before the unit, giving 1234.
// The result is -1 when no line starts with the name or the file cannot be read.
long status_kb(std::string_view name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name)) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

const ostrel::codecs::Image& photo() {
  static const ostrel::codecs::Image p = ostrel::bench::mosaic_photo(OSTREL_TESTDATA);
  return p;
}

// The disc of 5 % of the pixels around the centre.
const std::vector<std::uint8_t>& hole() {
  static const std::vector<std::uint8_t> h = [] {
    std::vector<std::uint8_t> m(std::size_t{PHOTO_W} * PHOTO_H, 0);
    // The product starts from a double, so the area is computed in floating point: 0.05 ×
    // 24,000,000 is 1,200,000 pixels, which gives a radius of about 618.
    const double r = std::sqrt(0.05 * PHOTO_W * PHOTO_H / std::numbers::pi);
    const double cx = PHOTO_W / 2.0, cy = PHOTO_H / 2.0;
    for (std::uint32_t y = 0; y < PHOTO_H; ++y)
      for (std::uint32_t x = 0; x < PHOTO_W; ++x) {
        // Distances run from pixel centres, hence the half, which keeps the disc symmetric about
        // the middle of the photo. The mask holds 1 in the hole and 0 elsewhere.
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        m[std::size_t{y} * PHOTO_W + x] = dx * dx + dy * dy <= r * r;
      }
    return m;
  }();
  return h;
}

// Writing 5 to clear_refs makes Linux set the peak (VmHWM) back to the current resident size. The
// temporary stream is destroyed at the end of the statement, so the write is flushed before the
// caller reads its baseline.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_ContentAwareFill(benchmark::State& state) {
  const auto& p = photo();
  std::vector<float> rgba(std::size_t{PHOTO_W} * PHOTO_H * 4);
  for (std::size_t i = 0; i < std::size_t{PHOTO_W} * PHOTO_H; ++i) {
    for (int k = 0; k < 3; ++k) rgba[i * 4 + k] = static_cast<float>(p.pixels[i * 3 + k]) / 255.0f;
    rgba[i * 4 + 3] = 1.0f;
  }
  const auto& h = hole();
  std::vector<std::uint8_t> sampling(h.size());
  for (std::size_t i = 0; i < h.size(); ++i) sampling[i] = !h[i];
  ostrel::algo::content_aware::FillOptions options;
  options.color_level = state.range(0) ? ostrel::algo::content_aware::DEFAULT_COLOR
                                       : ostrel::algo::content_aware::ColorLimits{};
  // The photo, the layer and both masks are filled by now, so they belong to the baseline.
  // Resetting earlier would count their preparation as memory added by the fill.
  reset_peak();
  const long start_kb = status_kb("VmRSS:");
  for (auto _ : state) {
    auto out = ostrel::algo::content_aware::fill(PHOTO_W, PHOTO_H, 4, rgba, h, sampling, options);
    benchmark::DoNotOptimize(out.data());
  }
  // VmHWM holds a maximum, so it still includes the result buffer although that was freed at the
  // end of the iteration.
  state.counters["peak_added_MiB"] = static_cast<double>(status_kb("VmHWM:") - start_kb) / 1024.0;
  state.counters["image_MiB"] = static_cast<double>(rgba.size() * sizeof(float)) / 1048576.0;
  state.SetLabel(state.range(0) ? "colour adaptation default" : "no colour adaptation");
}
BENCHMARK(BM_ContentAwareFill)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

void BM_SeamCarve(benchmark::State& state) {
  const auto& p = photo();
  std::vector<float> rgb(p.pixels.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<float>(p.pixels[i]) / 255.0f;
  // Multiplying before dividing keeps the integer arithmetic exact: 6000 × 4 / 5 is 4800, while 4
  // / 5 on its own would be 0.
  const std::size_t target = PHOTO_W * 4 / 5;
  reset_peak();
  const long start_kb = status_kb("VmRSS:");
  for (auto _ : state) {
    auto out = ostrel::algo::seam::carve_with(PHOTO_W, PHOTO_H, 3, rgb, std::nullopt, target, PHOTO_H, {});
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["peak_added_MiB"] = static_cast<double>(status_kb("VmHWM:") - start_kb) / 1024.0;
  state.counters["image_MiB"] = static_cast<double>(rgb.size() * sizeof(float)) / 1048576.0;
  state.SetLabel("6000 x 4000 to 4800 x 4000");
}
BENCHMARK(BM_SeamCarve)->Unit(benchmark::kSecond)->Iterations(1);

#ifdef OSTREL_BENCH_OPENCV_PHOTO
void BM_OpenCvInpaint(benchmark::State& state) {
  const auto& p = photo();
  // The matrix header takes rows before columns and wraps the photo's bytes without copying them.
  // The constructor wants a non-const pointer, but inpaint only reads its source, so the shared
  // photo stays unchanged.
  cv::Mat src(static_cast<int>(PHOTO_H), static_cast<int>(PHOTO_W), CV_8UC3,
              const_cast<std::uint8_t*>(p.pixels.data()));
  cv::Mat mask(static_cast<int>(PHOTO_H), static_cast<int>(PHOTO_W), CV_8UC1,
               const_cast<std::uint8_t*>(hole().data()));
  // Scales the 0/1 mask to 0/255 in a new matrix, leaving the shared hole as it is. It is
  // allocated before the reset, so it is not counted as added memory.
  cv::Mat m255 = mask * 255;
  reset_peak();
  const long start_kb = status_kb("VmRSS:");
  for (auto _ : state) {
    cv::Mat dst;
    cv::inpaint(src, m255, dst, 3.0, state.range(0) ? cv::INPAINT_NS : cv::INPAINT_TELEA);
    benchmark::DoNotOptimize(dst.data);
  }
  state.counters["peak_added_MiB"] = static_cast<double>(status_kb("VmHWM:") - start_kb) / 1024.0;
  state.SetLabel(state.range(0) ? "OpenCV inpaint NS" : "OpenCV inpaint Telea");
}
BENCHMARK(BM_OpenCvInpaint)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
