// A smart object of a 6,000 × 4,000 RGBA 8-bit source with a Gaussian Blur smart filter: re-rendered
// after the filter's radius changed (the filter-edit step of the session: the record installed, the
// layer rendered, one history step), beside the bare blur on the same pixels and a render from
// nothing (contents decoded and placed). With two filters, a change to the top one re-runs only the
// top one. Each edit is undone outside the timed part; the radius differs on every run, so no filter
// stage comes from the cache. The peak resident memory of the process is reported as a counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "caches.hpp"
#include "contents.hpp"
#include "filter_stack.hpp"
#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "render.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel;
using bench::RGBA8;
using bench::Value;

constexpr std::int32_t kW = 6000, kH = 4000;
constexpr geom::Rect kCanvas{0, 0, kW, kH};

raster::Surface photo() {
  return bench::pattern_surface(RGBA8, kCanvas);
}

doc::SharedBytes encoded(const raster::Surface& pixels, const std::string& name) {
  doc::Document d(name, kW, kH, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Photo", RGBA8);
  *layer.content.raster() = pixels;
  d.layers.push_back(std::move(layer));
  return doc::share_bytes(*cmds::smart_cmds::encode_source(d));
}

struct Fixture {
  raster::Surface pixels = photo();
  doc::SharedBytes contents = encoded(pixels, "Contents");
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

doc::SmartFilter blur(double radius) {
  return doc::SmartFilter{"filter.blur.gaussianBlur", doc::text_styles::JsonBox(Value{{"radius", radius}})};
}

// A session whose document holds the smart object, rendered once with the given filters.
struct SmartSession {
  engine::Session session;
  doc::LayerId id;

  explicit SmartSession(std::vector<doc::SmartFilter> filters) {
    cmds::catalog::install();
    doc::Document d("Bench", kW, kH, color::ColorMode::Rgb, color::SampleType::U8);
    doc::SmartObject smart;
    smart.source = doc::SmartSource::Embedded{"photo.ostrel", fixture().contents};
    smart.smart_filters = std::move(filters);
    d.layers.push_back(doc::Layer("Smart", doc::LayerContent(std::move(smart))));
    id = d.layers.back().id;
    if (!cmds::smart_cmds::refresh(d, id)) std::abort();
    session.add_document(std::move(d), std::nullopt);
  }
  const doc::SmartObject& object() const { return *session.active_doc()->document().layer(id)->content.smart(); }
};

void BM_BareBlur(benchmark::State& state) {
  const Fixture& f = fixture();
  int run = 0;
  for (auto _ : state) {
    const algo::FilterParams filter = algo::filters::GaussianBlur{static_cast<float>(5 + 0.01 * ++run)};
    const geom::Rect rewrite = algo::output_area(filter, f.pixels.content_bounds(), kCanvas, std::nullopt);
    auto out = algo::apply_in(f.pixels, filter, rewrite, kCanvas, nullptr, kCanvas.union_with(rewrite));
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_MiB"] = bench::status_mib("VmHWM");
}
BENCHMARK(BM_BareBlur)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Filter stack [blur r] with r changed: the base stage comes from the cache, the blur runs.
void BM_RadiusChanged(benchmark::State& state) {
  SmartSession s({blur(5)});
  int run = 0;
  for (auto _ : state) {
    doc::SmartObject changed = s.object();
    changed.smart_filters[0] = blur(5 + 0.01 * ++run);
    auto done = cmds::smart_cmds::edit_filters(s.session, s.id, std::move(changed), "Edit Smart Filter");
    if (!done) state.SkipWithError(done.error().message().c_str());
    bench::undo_untimed(state, s.session);
  }
  state.counters["peak_MiB"] = bench::status_mib("VmHWM");
  state.counters["stage_cache_MiB"] = static_cast<double>(cmds::smart_cmds::stack_cache_bytes()) / 1048576.0;
}
BENCHMARK(BM_RadiusChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Filter stack [blur 5, blur r] with the top r changed: the bottom blur's stage comes from the cache.
void BM_TopOfTwoChanged(benchmark::State& state) {
  SmartSession s({blur(5), blur(2)});
  int run = 0;
  for (auto _ : state) {
    doc::SmartObject changed = s.object();
    changed.smart_filters[1] = blur(2 + 0.01 * ++run);
    auto done = cmds::smart_cmds::edit_filters(s.session, s.id, std::move(changed), "Edit Smart Filter");
    if (!done) state.SkipWithError(done.error().message().c_str());
    bench::undo_untimed(state, s.session);
  }
  state.counters["peak_MiB"] = bench::status_mib("VmHWM");
}
BENCHMARK(BM_TopOfTwoChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Everything from nothing: both caches emptied, contents decoded, placed and blurred.
void BM_ColdRender(benchmark::State& state) {
  SmartSession s({blur(5)});
  const doc::Document& d = s.session.active_doc()->document();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cmds::smart_cmds::purge_stack_cache();
    // Other bytes each run (the contents document renamed) so the source cache misses too.
    doc::SmartObject fresh = s.object();
    fresh.source = doc::SmartSource::Embedded{"photo.ostrel", encoded(fixture().pixels, "Run " + std::to_string(++run))};
    state.ResumeTiming();
    auto out = cmds::smart_cmds::render(d, fresh);
    if (!out || !*out) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_MiB"] = bench::status_mib("VmHWM");
}
BENCHMARK(BM_ColdRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
