// The vector family's pixel commands through a session: Stroke Path with the brush along a
// 10,000-anchor path on a 6,000 × 4,000 layer, and the paint bucket flooding an 8k × 8k layer
// beside OpenCV's floodFill of the same pixels (fixed range, four neighbours) when OpenCV is
// installed. Each step is undone outside the timing; the counters give the peak memory and load.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "session_bench.hpp"

#ifdef OSTREL_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace ostrel::bench;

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

void counters(benchmark::State& state) {
  state.counters["peak_MiB"] = status_mib("VmHWM");
  state.counters["load_1min"] = load_average();
}

// A session is neither copied nor moved, so the caller owns it and this fills it.
void open_canvas(Session& session, std::uint32_t width, std::uint32_t height, Surface pixels) {
  install_once();
  ostrel::doc::Document d("Bench", width, height, ColorMode::Rgb, SampleType::U8);
  ostrel::doc::Layer layer = ostrel::doc::Layer::raster("Layer 1", RGBA8);
  *layer.content.raster() = std::move(pixels);
  d.layers.push_back(std::move(layer));
  session.add_document(std::move(d), std::nullopt);
}

// A wandering open path of `anchors` smooth knots across the canvas, the way a hand-drawn outline
// with many anchors looks: every segment a short curve.
Value long_path(std::size_t anchors, double width, double height) {
  Value knots = Value::array();
  for (std::size_t i = 0; i < anchors; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(anchors);
    const double x = width * (0.05 + 0.9 * t);
    const double y = height * (0.5 + 0.4 * std::sin(t * 6.283185307179586 * 25.0));
    const double h = 0.3 * width / static_cast<double>(anchors);
    knots.push_back(Value{{"anchor", Value::array({x, y})},
                          {"in", Value::array({x - h, y})},
                          {"out", Value::array({x + h, y})},
                          {"smooth", true}});
  }
  return Value{{"subpaths", Value::array({Value{{"closed", false}, {"knots", std::move(knots)}}})}};
}

void BM_StrokePath10kAnchors(benchmark::State& state) {
  constexpr std::uint32_t W = 6000, H = 4000;
  Session session;
  open_canvas(session, W, H, Surface(RGBA8));
  session.tools.brush.size = static_cast<float>(state.range(0));
  session.tools.brush.hardness = 0.8f;
  session.tools.brush.spacing = 0.25f;
  auto set = session.execute("path.set", Value{{"name", "Outline"}, {"path", long_path(10000, W, H)}});
  if (!set) {
    state.SkipWithError(set.error().message().c_str());
    return;
  }
  run_undone(state, session, "path.stroke", Value{{"name", "Outline"}, {"color", "#c03020"}});
  counters(state);
}
BENCHMARK(BM_StrokePath10kAnchors)
    ->Arg(12)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

constexpr std::uint32_t SIDE = 8192;

// Low noise everywhere (every pixel within the tolerance of the seed) with a ring of walls, so the
// flood reaches almost the whole canvas and must go round obstacles.
std::vector<std::uint8_t> bucket_pixels(std::size_t channels) {
  std::vector<std::uint8_t> px(std::size_t{SIDE} * SIDE * channels);
  ostrel::base::parallel_for(SIDE, [&](std::size_t y) {
    for (std::size_t x = 0; x < SIDE; ++x) {
      std::uint8_t* p = px.data() + (y * SIDE + x) * channels;
      const bool wall = (x % 512 == 256 && y % 1024 > 64) || (y % 512 == 256 && x % 1024 < 960);
      const auto v = static_cast<std::uint8_t>(wall ? 250 : 100 + ((x * 7 + y * 13) & 15));
      for (std::size_t c = 0; c < channels && c < 3; ++c) p[c] = v;
      if (channels == 4) p[3] = 255;
    }
  });
  return px;
}

// range(0): the pool's worker count, 0 for all of them; one worker compares with OpenCV's one thread
// whatever the machine's load.
void BM_PaintBucket8k(benchmark::State& state) {
  std::optional<ostrel::base::WorkerLimit> limit;
  if (state.range(0) > 0) limit.emplace(static_cast<std::size_t>(state.range(0)));
  const auto px = bucket_pixels(4);
  Session session;
  open_canvas(session, SIDE, SIDE,
              Surface::from_interleaved(
                  RGBA8, {0, 0, static_cast<std::int32_t>(SIDE), static_cast<std::int32_t>(SIDE)}, px));
  run_undone(state, session, "paint.bucket",
             Value{{"x", 10}, {"y", 10}, {"tolerance", 32}, {"antiAlias", false}, {"color", "#2040c0"}});
  counters(state);
}
BENCHMARK(BM_PaintBucket8k)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

#ifdef OSTREL_BENCH_OPENCV
void BM_OpenCvFloodFill8k(benchmark::State& state) {
  const auto px = bucket_pixels(3);
  const cv::Mat source(static_cast<int>(SIDE), static_cast<int>(SIDE), CV_8UC3,
                       const_cast<std::uint8_t*>(px.data()));
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat image = source.clone();
    state.ResumeTiming();
    const int filled =
        cv::floodFill(image, cv::Point(10, 10), cv::Scalar(192, 64, 32), nullptr, cv::Scalar(32, 32, 32),
                      cv::Scalar(32, 32, 32), 4 | cv::FLOODFILL_FIXED_RANGE);
    benchmark::DoNotOptimize(filled);
  }
  counters(state);
}
BENCHMARK(BM_OpenCvFloodFill8k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
