// The retouch tools on a 6,000 × 4,000 photo layer through the session: 100 Spot Healing Brush dabs
// (content-aware, texture and proximity types) and one Remove stroke 400 px long, with the peak
// memory they add; the Remove fill alone on its region. Beside OpenCV's inpaint (Telea, radius 3)
// filling the same holes in the same windows, when its photo module is installed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mosaic_photo.hpp"
#include "ostrel/algo/remove.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "session_bench.hpp"

#ifdef OSTREL_BENCH_OPENCV_PHOTO
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

using ostrel::base::json::Value;
using ostrel::bench::PHOTO_H;
using ostrel::bench::PHOTO_W;

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// What a run added to the resident peak: the peak after it less the resident size it started
// from. Run one benchmark per process (--benchmark_filter) so that no earlier run's peak counts.
void report_peak(benchmark::State& state, double start_mib) {
  state.counters["peak_added_MiB"] = ostrel::bench::status_mib("VmHWM") - start_mib;
  state.counters["start_MiB"] = start_mib;
}

const ostrel::codecs::Image& photo() {
  static const ostrel::codecs::Image p = ostrel::bench::mosaic_photo(OSTREL_TESTDATA);
  return p;
}

// A session whose document holds the photo as one RGBA layer.
void open_photo(ostrel::engine::Session& session) {
  ostrel::cmds::catalog::install();
  const ostrel::color::PixelFormat rgba{ostrel::color::ColorMode::Rgb, ostrel::color::SampleType::U8, true};
  ostrel::doc::Document d("Photo", PHOTO_W, PHOTO_H, ostrel::color::ColorMode::Rgb,
                          ostrel::color::SampleType::U8);
  ostrel::doc::Layer layer = ostrel::doc::Layer::raster("Photo", rgba);
  const auto& p = photo();
  // Band by band, so that no transient buffer of the whole photo raises the peak the runs report.
  constexpr std::uint32_t BAND = 256;
  std::vector<std::uint8_t> bytes(std::size_t{PHOTO_W} * BAND * 4);
  for (std::uint32_t y0 = 0; y0 < PHOTO_H; y0 += BAND) {
    const std::uint32_t rows = std::min(BAND, PHOTO_H - y0);
    for (std::size_t i = 0; i < std::size_t{PHOTO_W} * rows; ++i) {
      for (int k = 0; k < 3; ++k) bytes[i * 4 + k] = p.pixels[(std::size_t{y0} * PHOTO_W + i) * 3 + k];
      bytes[i * 4 + 3] = 255;
    }
    layer.content.raster()->write_interleaved(
        {0, static_cast<std::int32_t>(y0), static_cast<std::int32_t>(PHOTO_W),
         static_cast<std::int32_t>(y0 + rows)},
        std::span<const std::uint8_t>(bytes).first(std::size_t{PHOTO_W} * rows * 4));
  }
  d.layers.push_back(std::move(layer));
  session.add_document(std::move(d), std::nullopt);
}

// The centres of 100 spots on a 10 × 10 grid over the photo.
std::vector<std::pair<double, double>> spots() {
  std::vector<std::pair<double, double>> out;
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 10; ++i)
      out.emplace_back(300.0 + i * 600.0 + 17 * (j % 3), 200.0 + j * 400.0 + 11 * (i % 4));
  return out;
}

constexpr double SPOT_SIZE = 24;

// Runs the commands on a fresh session over the photo once per iteration, timing only them; a
// command's error skips the run.
template <class F>
void on_photo(benchmark::State& state, F&& commands) {
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::engine::Session session;
    open_photo(session);
    reset_peak();
    const double start_mib = ostrel::bench::status_mib("VmRSS");
    state.ResumeTiming();
    if (const std::optional<std::string> error = commands(session)) {
      state.SkipWithError(error->c_str());
      return;
    }
    state.PauseTiming();
    report_peak(state, start_mib);
    state.ResumeTiming();
  }
}

void BM_SpotHealing100(benchmark::State& state) {
  static constexpr const char* TYPES[] = {"contentAware", "createTexture", "proximityMatch"};
  const char* type = TYPES[state.range(0)];
  on_photo(state, [&](ostrel::engine::Session& session) -> std::optional<std::string> {
    for (const auto& [x, y] : spots()) {
      const Value points = Value::array({Value::array({x, y}), Value::array({x + 6, y + 4})});
      auto r = session.execute("paint.spotHealing",
                               Value{{"points", points}, {"size", SPOT_SIZE}, {"type", type}});
      if (!r) return r.error().message();
    }
    return std::nullopt;
  });
  state.SetLabel(type);
}
BENCHMARK(BM_SpotHealing100)->DenseRange(0, 2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The Remove stroke: (2800, 2000) to (3200, 2000), 40 px wide.
const Value& remove_stroke() {
  static const Value v{{"points", Value::array({Value::array({2800, 2000}), Value::array({3000, 2010}),
                                                Value::array({3200, 2000})})},
                       {"size", 40}};
  return v;
}

void BM_RemoveStroke(benchmark::State& state) {
  on_photo(state, [](ostrel::engine::Session& session) -> std::optional<std::string> {
    auto r = session.execute("paint.remove", remove_stroke());
    if (!r) return r.error().message();
    return std::nullopt;
  });
}
BENCHMARK(BM_RemoveStroke)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The Remove command's region for that stroke, [2445, 3555) × [1645, 2355), and its hole: the
// capsule of the stroke widened by the two pixels the command adds.
constexpr std::size_t RX = 2445, RY = 1645, RW = 1110, RH = 710;

std::vector<std::uint8_t> remove_hole() {
  std::vector<std::uint8_t> m(RW * RH, 0);
  for (std::size_t y = 0; y < RH; ++y)
    for (std::size_t x = 0; x < RW; ++x) {
      const double px = static_cast<double>(RX + x) + 0.5, py = static_cast<double>(RY + y) + 0.5;
      const double t = std::clamp((px - 2800) / 400, 0.0, 1.0);
      const double cy = 2000 + 10 * (1 - std::abs(2 * t - 1));
      const double dx = px - (2800 + 400 * t), dy = py - cy;
      m[y * RW + x] = dx * dx + dy * dy <= 22.0 * 22.0;
    }
  return m;
}

void BM_RemoveFill(benchmark::State& state) {
  const auto& p = photo();
  std::vector<float> px(RW * RH * 4);
  for (std::size_t y = 0; y < RH; ++y)
    for (std::size_t x = 0; x < RW; ++x) {
      const std::uint8_t* s = &p.pixels[((RY + y) * PHOTO_W + RX + x) * 3];
      for (int k = 0; k < 3; ++k) px[(y * RW + x) * 4 + k] = s[k] / 255.0f;
      px[(y * RW + x) * 4 + 3] = 1.0f;
    }
  const std::vector<std::uint8_t> hole = remove_hole();
  reset_peak();
  const double start_mib = ostrel::bench::status_mib("VmRSS");
  for (auto _ : state) {
    auto out = ostrel::algo::remove::remove_with(RW, RH, 4, px, hole, 5432078, {});
    benchmark::DoNotOptimize(out->data());
  }
  report_peak(state, start_mib);
}
BENCHMARK(BM_RemoveFill)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

#ifdef OSTREL_BENCH_OPENCV_PHOTO
cv::Mat photo_mat() {
  const auto& p = photo();
  return cv::Mat(static_cast<int>(PHOTO_H), static_cast<int>(PHOTO_W), CV_8UC3,
                 const_cast<std::uint8_t*>(p.pixels.data()));
}

// The same 100 spots, each inpainted in its own 200 × 200 window as the brush fills it.
void BM_OpenCvSpots100(benchmark::State& state) {
  const cv::Mat src = photo_mat();
  reset_peak();
  const double start_mib = ostrel::bench::status_mib("VmRSS");
  for (auto _ : state) {
    for (const auto& [x, y] : spots()) {
      const int wx = static_cast<int>(x) - 97, wy = static_cast<int>(y) - 98;
      const cv::Rect window(wx, wy, 200, 200);
      cv::Mat mask = cv::Mat::zeros(200, 200, CV_8UC1);
      cv::line(mask, {static_cast<int>(x) - wx, static_cast<int>(y) - wy},
               {static_cast<int>(x) + 6 - wx, static_cast<int>(y) + 4 - wy}, 255,
               static_cast<int>(SPOT_SIZE) + 4);
      cv::Mat dst;
      cv::inpaint(src(window), mask, dst, 3.0, cv::INPAINT_TELEA);
      benchmark::DoNotOptimize(dst.data);
    }
  }
  report_peak(state, start_mib);
  state.SetLabel("OpenCV inpaint Telea");
}
BENCHMARK(BM_OpenCvSpots100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_OpenCvRemoveRegion(benchmark::State& state) {
  const cv::Mat src = photo_mat();
  std::vector<std::uint8_t> hole = remove_hole();
  for (auto& b : hole) b *= 255;
  const cv::Mat mask(static_cast<int>(RH), static_cast<int>(RW), CV_8UC1, hole.data());
  const cv::Rect region(static_cast<int>(RX), static_cast<int>(RY), static_cast<int>(RW),
                        static_cast<int>(RH));
  reset_peak();
  const double start_mib = ostrel::bench::status_mib("VmRSS");
  for (auto _ : state) {
    cv::Mat dst;
    cv::inpaint(src(region), mask, dst, 3.0, state.range(0) ? cv::INPAINT_NS : cv::INPAINT_TELEA);
    benchmark::DoNotOptimize(dst.data);
  }
  report_peak(state, start_mib);
  state.SetLabel(state.range(0) ? "OpenCV inpaint NS" : "OpenCV inpaint Telea");
}
BENCHMARK(BM_OpenCvRemoveRegion)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
