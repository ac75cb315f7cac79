// The Channels panel's targets on a 6,000 × 4,000 RGB 8-bit document: Gaussian Blur and Levels as
// commands on the layer, on its red channel (the panel targets Red) and on an alpha channel (the
// panel targets it), so that the targeted runs can be set against the layer run (the goal: at most
// 1.1 × the layer's time). Then Apply Image (Multiply and Overlay of the document's own composite
// into the layer, and into the alpha channel) and Calculations at 1 and 8 threads. Each command run
// is undone outside the timed part, so history holds one state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/algo/channel_blend.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel;
using base::json::Value;

constexpr std::int32_t kW = 6000, kH = 4000;
constexpr geom::Rect kCanvas{0, 0, kW, kH};
constexpr color::PixelFormat kRgba8{color::ColorMode::Rgb, color::SampleType::U8, true};
constexpr color::PixelFormat kGray8{color::ColorMode::Grayscale, color::SampleType::U8, false};

raster::Surface pattern(const color::PixelFormat& format) {
  return bench::pattern_surface(format, kCanvas);
}

struct Pixels {
  raster::Surface layer = pattern(kRgba8);
  raster::Surface alpha = pattern(kGray8);
};

const Pixels& pixels() {
  static const Pixels p;
  return p;
}

// One document: a pixel layer and one alpha channel, the panel aimed at `target` (null: composite).
engine::Session& session_for(const Value& target) {
  static engine::Session& session = [] -> engine::Session& {
    cmds::catalog::install();
    static engine::Session s;
    doc::Document d("Bench", kW, kH, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer layer = doc::Layer::raster("Layer 1", kRgba8);
    *layer.content.raster() = pixels().layer;
    d.layers.push_back(std::move(layer));
    doc::AlphaChannel alpha;
    alpha.name = "Alpha 1";
    alpha.surface = pixels().alpha;
    d.channels.push_back(std::move(alpha));
    s.add_document(std::move(d), std::nullopt);
    return s;
  }();
  const auto aimed = session.execute("channel.target", target.is_null() ? Value::object() : Value{{"channel", target}});
  if (!aimed) throw std::runtime_error(aimed.error().message());
  return session;
}

void run_command(benchmark::State& state, const char* id, const Value& params, const Value& target) {
  engine::Session& session = session_for(target);
  bench::run_undone(state, session, id, params);
}

const Value kLayer = nullptr;
const Value kRed = "Red";
const Value kAlpha = 0;

void BM_GaussianBlur(benchmark::State& state, const Value& target) {
  run_command(state, "filter.blur.gaussianBlur", Value{{"radius", 5}}, target);
}
BENCHMARK_CAPTURE(BM_GaussianBlur, layer, kLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK_CAPTURE(BM_GaussianBlur, red, kRed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK_CAPTURE(BM_GaussianBlur, alpha, kAlpha)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_Levels(benchmark::State& state, const Value& target) {
  run_command(state, "image.adjustments.levels", Value{{"inBlack", 20}, {"gamma", 1.4}, {"inWhite", 230}}, target);
}
BENCHMARK_CAPTURE(BM_Levels, layer, kLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK_CAPTURE(BM_Levels, red, kRed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK_CAPTURE(BM_Levels, alpha, kAlpha)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_ApplyImage(benchmark::State& state, const char* blending, const Value& target) {
  const base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  run_command(state, "image.applyImage", Value{{"blending", blending}}, target);
}
void thread_args(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(2);
}
BENCHMARK_CAPTURE(BM_ApplyImage, multiply_layer, "multiply", kLayer)->Apply(thread_args);
BENCHMARK_CAPTURE(BM_ApplyImage, overlay_layer, "overlay", kLayer)->Apply(thread_args);
BENCHMARK_CAPTURE(BM_ApplyImage, multiply_alpha, "multiply", kAlpha)->Apply(thread_args);
BENCHMARK_CAPTURE(BM_ApplyImage, overlay_alpha, "overlay", kAlpha)->Apply(thread_args);

void BM_Calculations(benchmark::State& state) {
  const base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  const Value params = Value::parse(
      R"({"source1":{"channel":"Red"},"source2":{"channel":0},"blending":"overlay","result":"newChannel"})");
  run_command(state, "image.calculations", params, kLayer);
}
BENCHMARK(BM_Calculations)->Apply(thread_args);

// The blend stage alone, without reading the source: the layer pass as it runs now, beside the
// loop it replaced (the whole canvas read as floats, the formula chosen per sample, written back).
struct Planes {
  std::vector<std::vector<float>> rgb;
  Planes() {
    const std::vector<float> px = pixels().layer.read_region(kCanvas);
    rgb.assign(3, std::vector<float>(px.size() / 4));
    for (std::size_t k = 0; k < rgb[0].size(); ++k)
      for (std::size_t c = 0; c < 3; ++c) rgb[c][k] = px[k * 4 + (2 - c)];
  }
};

const Planes& planes() {
  static const Planes p;
  return p;
}

void BM_LayerPass(benchmark::State& state, color::blend::BlendMode mode) {
  const base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  const algo::channel_blend::Blend blend{algo::channel_blend::Op::Mode, mode};
  for (auto _ : state) {
    raster::Surface layer = pixels().layer;
    auto done = algo::channel_blend::blend_into_layer(blend, layer, kCanvas, planes().rgb, {0.8f, {}, {}}, false);
    benchmark::DoNotOptimize(done);
  }
}

void BM_LayerLoopAsBefore(benchmark::State& state, color::blend::BlendMode mode) {
  const base::WorkerLimit limit(static_cast<std::size_t>(state.range(0)));
  const algo::channel_blend::Blend blend{algo::channel_blend::Op::Mode, mode};
  const auto& src = planes().rgb;
  for (auto _ : state) {
    raster::Surface layer = pixels().layer;
    std::vector<float> samples = layer.read_region(kCanvas);
    for (std::size_t k = 0; k < src[0].size(); ++k) {
      float* px = &samples[k * 4];
      const float a = std::clamp(px[3], 0.0f, 1.0f);
      const float cover = 0.8f;
      float t[3];
      for (std::size_t c = 0; c < 3; ++c) t[c] = src[c][k] + a * (algo::channel_blend::blend_value(blend, px[c], src[c][k]) - src[c][k]);
      const float out = cover + a * (1.0f - cover);
      for (std::size_t c = 0; c < 3; ++c) px[c] = (cover * t[c] + a * (1.0f - cover) * px[c]) / out;
      px[3] = out;
    }
    layer.write_region(kCanvas, samples);
    layer.prune();
    benchmark::DoNotOptimize(layer);
  }
}
void pass_args(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
}
BENCHMARK_CAPTURE(BM_LayerPass, multiply, color::blend::BlendMode::Multiply)->Apply(pass_args);
BENCHMARK_CAPTURE(BM_LayerLoopAsBefore, multiply, color::blend::BlendMode::Multiply)->Apply(pass_args);
BENCHMARK_CAPTURE(BM_LayerPass, overlay, color::blend::BlendMode::Overlay)->Apply(pass_args);
BENCHMARK_CAPTURE(BM_LayerLoopAsBefore, overlay, color::blend::BlendMode::Overlay)->Apply(pass_args);

}  // namespace

BENCHMARK_MAIN();
