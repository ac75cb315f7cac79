// A shape layer's rendered pixels on a 24-megapixel (6000 × 4000) canvas: a star outline of 10,000
// anchors, filled with a solid colour, alone and with a 6-pixel mitered stroke, rendered into the
// 8-bit RGBA tiled surface a shape layer keeps (the whole path: compiling fill and stroke coverage,
// painting, encoding, storing the tiles). Beside it cairo draws the same outline with the same
// paint into a 6000 × 4000 ARGB32 image surface at the same flattening tolerance, on one thread, as
// cairo does; BM_ShapeLayerOneThread runs ours on one thread too.
//
// BM_ShapeLayerPattern fills the same outline with a 64 × 64 pattern scaled by 1.5 and turned by
// 30 degrees, so every pixel samples the tile bilinearly: the cost of pattern paints over solid ones.
//
// BM_ShapeCreateCommand times the command users run: shape.create through the session with the
// largest outline a shape layer may hold (4096 anchors), parameters read, limits checked, the
// layer's pixels rendered and the history step recorded.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/pattern.hpp"
#include "ostrel/vector/render.hpp"

#ifdef OSTREL_BENCH_CAIRO
#include <cairo.h>
#endif

namespace {

using ostrel::doc::vector::Knot;
using ostrel::doc::vector::Path;
using ostrel::doc::vector::ShapeLayer;
using ostrel::doc::vector::Subpath;

constexpr int W = 6000, H = 4000;
const ostrel::geom::Rect CANVAS{0, 0, W, H};
const ostrel::color::PixelFormat RGBA8{ostrel::color::ColorMode::Rgb, ostrel::color::SampleType::U8, true};

std::vector<std::array<double, 2>> star(int anchors) {
  std::vector<std::array<double, 2>> pts;
  for (int i = 0; i < anchors; ++i) {
    const double a = 2 * std::numbers::pi * i / anchors;
    const double r = i % 2 == 0 ? 1.0 : 0.55;
    pts.push_back({3000 + 2900 * r * std::cos(a), 2000 + 1950 * r * std::sin(a)});
  }
  return pts;
}

ShapeLayer shape(bool stroked) {
  Subpath sp;
  sp.closed = true;
  for (const auto& [x, y] : star(10000)) sp.knots.push_back(Knot::corner({x, y}));
  ShapeLayer s;
  s.path.subpaths.push_back(std::move(sp));
  s.fill = ostrel::doc::Fill(ostrel::color::Color{ostrel::color::ColorMode::Rgb, {0.2f, 0.4f, 0.8f, 0}, 1});
  if (stroked) {
    ostrel::doc::vector::ShapeStroke st;
    st.width = 6;
    st.miter_limit = 10;
    st.paint = ostrel::doc::Fill(ostrel::color::Color{ostrel::color::ColorMode::Rgb, {0.9f, 0.1f, 0.1f, 0}, 1});
    s.stroke = st;
  }
  return s;
}

void BM_ShapeLayer(benchmark::State& state) {
  const ShapeLayer s = shape(state.range(0) != 0);
  for (auto _ : state) {
    ostrel::raster::Surface out = ostrel::vector::render_shape(s, RGBA8, CANVAS);
    benchmark::DoNotOptimize(out.tiles().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * W * H);
}

void BM_ShapeLayerOneThread(benchmark::State& state) {
  const ShapeLayer s = shape(state.range(0) != 0);
  const ostrel::base::WorkerLimit one(1);
  for (auto _ : state) {
    ostrel::raster::Surface out = ostrel::vector::render_shape(s, RGBA8, CANVAS);
    benchmark::DoNotOptimize(out.tiles().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * W * H);
}

void BM_ShapeLayerPattern(benchmark::State& state) {
  ostrel::raster::Surface tile(RGBA8);
  std::vector<float> texels;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const float v = static_cast<float>((x * 7 + y * 13) % 64) / 63.0f;
      texels.insert(texels.end(), {v, 1.0f - v, 0.5f, 1.0f});
    }
  }
  tile.write_region({0, 0, 64, 64}, texels);
  std::vector<ostrel::doc::Pattern> patterns;
  patterns.emplace_back("Bench", std::move(tile), 64, 64);
  ShapeLayer s = shape(false);
  s.fill = ostrel::doc::Fill(ostrel::doc::PatternFill{"Bench", 1.5f, "", 30.0f, true, {0, 0}});
  for (auto _ : state) {
    const ostrel::vector::pattern::PreparedPatterns prepared(patterns, ostrel::color::SampleSpace(RGBA8.mode, RGBA8.sample, nullptr));
    ostrel::raster::Surface out = ostrel::vector::render_shape(s, RGBA8, CANVAS, &prepared);
    benchmark::DoNotOptimize(out.tiles().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * W * H);
}

void BM_ShapeCreateCommand(benchmark::State& state) {
  ostrel::cmds::catalog::install();
  ostrel::base::json::Value knots = ostrel::base::json::Value::array();
  for (const auto& [x, y] : star(4096)) knots.push_back({x, y});
  const ostrel::base::json::Value params{
      {"kind", "path"},
      {"path", {{"subpaths", ostrel::base::json::Value::array({{{"knots", knots}}})}}},
      {"fill", "#3366cc"},
      {"stroke", {{"width", 6}, {"color", "#e61a1a"}, {"miterLimit", 10}}}};
  ostrel::engine::Session session;
  session.add_document(ostrel::doc::Document("Untitled", W, H, ostrel::color::ColorMode::Rgb,
                                             ostrel::color::SampleType::U8),
                       std::nullopt);
  for (auto _ : state) {
    auto r = session.execute("shape.create", params);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    state.PauseTiming();
    session.undo();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * W * H);
}

BENCHMARK(BM_ShapeLayer)->ArgName("stroke")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeLayerOneThread)->ArgName("stroke")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeLayerPattern)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeCreateCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef OSTREL_BENCH_CAIRO

void BM_Cairo(benchmark::State& state) {
  const bool stroked = state.range(0) != 0;
  const auto pts = star(10000);
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_t* cr = cairo_create(surface);
    cairo_set_tolerance(cr, 0.01);
    cairo_move_to(cr, pts[0][0], pts[0][1]);
    for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i][0], pts[i][1]);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.2, 0.4, 0.8, 1);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    if (stroked) {
      cairo_fill_preserve(cr);
      cairo_set_source_rgba(cr, 0.9, 0.1, 0.1, 1);
      cairo_set_line_width(cr, 6);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(cr, 10);
      cairo_stroke(cr);
    } else {
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_surface_destroy(surface);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * W * H);
}

BENCHMARK(BM_Cairo)->ArgName("stroke")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace

BENCHMARK_MAIN();
