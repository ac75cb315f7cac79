// Gaussian Blur as a command on a 6,000 × 4,000 RGBA 8-bit layer with a feathered elliptical
// selection, beside the bare filter on the same surface and selection: what the command adds
// (parameter checks, the document copy, locks, the history step) must stay under a tenth of the
// filter's own time. Each command run is undone outside the timed part, so history holds one state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/selection/marquee.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/algo/selection/modify.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel;

constexpr std::int32_t kW = 6000, kH = 4000;
constexpr geom::Rect kCanvas{0, 0, kW, kH};
constexpr color::PixelFormat kRgba8{color::ColorMode::Rgb, color::SampleType::U8, true};

raster::Surface layer_pixels() {
  return bench::pattern_surface(kRgba8, kCanvas);
}

// An ellipse over the middle of the canvas, feathered by 40 pixels.
raster::Surface feathered_selection() {
  const raster::Surface hard = algo::selection::marquee::ellipse_surface({1000, 500, 5000, 3500}, kCanvas, true);
  const std::vector<float> mask = algo::selection::mask_from_surface(&hard, kCanvas);
  const std::vector<float> soft = algo::selection::feather(mask, kW, kH, 40);
  return algo::selection::mask_to_surface(soft, kCanvas);
}

struct Fixture {
  raster::Surface pixels = layer_pixels();
  raster::Surface selection = feathered_selection();
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const algo::FilterParams kBlur = algo::filters::GaussianBlur{5};

void BM_BareFilter(benchmark::State& state) {
  const Fixture& f = fixture();
  const geom::Rect area = f.selection.content_bounds();
  const geom::Rect rewrite = algo::output_area(kBlur, f.pixels.content_bounds(), area, area);
  for (auto _ : state) {
    auto out = algo::apply_in(f.pixels, kBlur, rewrite, area, &f.selection, kCanvas);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(2);

void BM_Command(benchmark::State& state) {
  cmds::catalog::install();
  const Fixture& f = fixture();
  engine::Session session;
  doc::Document d("Bench", kW, kH, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 1", kRgba8);
  *layer.content.raster() = f.pixels;
  d.layers.push_back(std::move(layer));
  d.selection = f.selection;
  session.add_document(std::move(d), std::nullopt);
  const auto params = base::json::Value::parse(R"({"radius":5})");
  bench::run_undone(state, session, "filter.blur.gaussianBlur", params);
}
BENCHMARK(BM_Command)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(2);

}  // namespace

BENCHMARK_MAIN();
