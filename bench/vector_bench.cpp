// Filling and stroking large vector shapes into coverage over a whole 4000 × 4000 canvas: a star of
// 2000 points (4000 vertices) and a document-sized rounded rectangle, each timed from the path to the
// finished coverage (flattening, stroking, building the rasteriser, rendering). Beside them, when cairo
// is available, cairo fills and strokes the same paths at the same flattening tolerance into a fresh
// A8 surface (coverage only) and into an ARGB32 surface (painting). The "area" counter is the summed
// coverage in pixels, so both sides can be seen to draw the same thing; the single-thread variants
// render on the calling thread only, as cairo does.
//
// BM_OstrelCrowdedStroke draws strokes built to be hard: hundreds of thousands of short, overlapping
// edges crowded into a few rows.
//
// A fresh 64 MB result costs mostly page faults (see BM_ZeroedResultBuffer, the floor of every
// allocating variant); the "Reused" variants draw into a buffer or surface kept across iterations
// (cleared by the drawing itself, or by cairo before it draws) to show the drawing alone. cairo's
// "fresh" 16 MB A8 surface pays no such faults after the first iteration: the allocator serves it
// from the memory the previous one freed, which a 64 MB block (above glibc's largest mapping
// threshold, 32 MiB) never is. BM_OstrelBandsSingleThread is the like-for-like peer of BM_Cairo: one
// thread, from the path to the coverage of the whole canvas, drawn band by band into one band buffer
// per call, the way shapes render into layers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <numeric>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/raster.hpp"
#include "ostrel/vector/stroke.hpp"

#ifdef OSTREL_BENCH_CAIRO
#include <cairo.h>
#endif

namespace {

using ostrel::doc::vector::FillRule;
using ostrel::doc::vector::Knot;
using ostrel::doc::vector::Path;
using ostrel::doc::vector::PathOp;
using ostrel::doc::vector::Subpath;
using ostrel::geom::Point;
using ostrel::geom::Rect;
using ostrel::vector::raster::Polygon;
using ostrel::vector::raster::Rasterizer;
using ostrel::vector::stroke::StrokeStyle;
namespace flatten = ostrel::vector::flatten;
namespace stroke = ostrel::vector::stroke;

constexpr int SIDE = 4000;
const Rect CANVAS{0, 0, SIDE, SIDE};
constexpr double TOLERANCE = 0.01;

Path star_path() {
  Subpath sp;
  sp.closed = true;
  constexpr int VERTICES = 4000;
  for (int i = 0; i < VERTICES; ++i) {
    const double a = 2 * std::numbers::pi * i / VERTICES;
    const double r = i % 2 == 0 ? 1950.0 : 975.0;
    sp.knots.push_back(Knot::corner({2000 + r * std::cos(a), 2000 + r * std::sin(a)}));
  }
  Path p;
  p.subpaths.push_back(std::move(sp));
  return p;
}

// (40, 40)–(3960, 3960) with corners of radius 320, each one cubic.
Path rounded_rect_path() {
  const double x0 = 40, y0 = 40, x1 = 3960, y1 = 3960, r = 320;
  const double k = r * 0.5522847498307936;
  Subpath sp;
  sp.closed = true;
  auto knot = [&](Point at, Point in, Point out) { sp.knots.push_back({at, in, out, true}); };
  knot({x0 + r, y0}, {x0 + r - k, y0}, {x0 + r, y0});
  knot({x1 - r, y0}, {x1 - r, y0}, {x1 - r + k, y0});
  knot({x1, y0 + r}, {x1, y0 + r - k}, {x1, y0 + r});
  knot({x1, y1 - r}, {x1, y1 - r}, {x1, y1 - r + k});
  knot({x1 - r, y1}, {x1 - r + k, y1}, {x1 - r, y1});
  knot({x0 + r, y1}, {x0 + r, y1}, {x0 + r - k, y1});
  knot({x0, y1 - r}, {x0, y1 - r + k}, {x0, y1 - r});
  knot({x0, y0 + r}, {x0, y0 + r}, {x0, y0 + r - k});
  Path p;
  p.subpaths.push_back(std::move(sp));
  return p;
}

// Width 6, mitered (limit 10, as cairo's default), butt ends, dashes of 12 and 6 widths.
ostrel::doc::vector::ShapeStroke shape_stroke() {
  ostrel::doc::vector::ShapeStroke s;
  s.width = 6;
  s.miter_limit = 10;
  s.dashes = {12, 6};
  return s;
}

StrokeStyle dashed_style() {
  const auto s = shape_stroke();
  const double w = s.width;
  return {{s.dashes[0] * w, s.dashes[1] * w}, w, s.miter_limit, s.dash_offset * w, s.cap, s.join};
}

// Both shapes pass the limits a shape command checks before storing a shape, stroke included.
const Path& shape(int which) {
  static const Path star = star_path();
  static const Path rounded = rounded_rect_path();
  static const bool valid = [] {
    for (const Path* p : {&star, &rounded}) {
      if (auto err = flatten::validate_shape(*p, shape_stroke())) {
        std::fprintf(stderr, "benchmark shape rejected: %s\n", err->c_str());
        return false;
      }
    }
    return true;
  }();
  benchmark::DoNotOptimize(valid);
  return which == 0 ? star : rounded;
}

Rasterizer fill_rasterizer(const Path& path) {
  std::vector<Polygon> polys;
  for (auto& pl : flatten::flatten_path(path, TOLERANCE)) polys.push_back(std::move(pl.points));
  Rasterizer r(path.inverted);
  r.push_component(polys, PathOp::Combine, path.fill_rule);
  r.sort_edges();
  return r;
}

Rasterizer build(int which, bool stroked) {
  return stroked ? stroke::stroke_rasterizer(shape(which), dashed_style(), TOLERANCE)
                 : fill_rasterizer(shape(which));
}

void report(benchmark::State& state, double area, std::size_t edges) {
  state.counters["area"] = area;
  if (edges) state.counters["edges"] = static_cast<double>(edges);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * SIDE * SIDE);
}

// Arguments: shape (0 star, 1 rounded rectangle), stroked (0 fill, 1 dashed stroke).
void BM_Ostrel(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool stroked = state.range(1) != 0;
  double area = 0;
  std::size_t edges = 0;
  for (auto _ : state) {
    const Rasterizer r = build(which, stroked);
    std::vector<float> cov = r.render(CANVAS);
    benchmark::DoNotOptimize(cov.data());
    state.PauseTiming();
    area = std::accumulate(cov.begin(), cov.end(), 0.0);
    edges = r.edges().size();
    state.ResumeTiming();
  }
  report(state, area, edges);
}

void BM_OstrelSingleThread(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool stroked = state.range(1) != 0;
  double area = 0;
  for (auto _ : state) {
    const Rasterizer r = build(which, stroked);
    std::vector<float> cov(CANVAS.area());
    r.render_into(CANVAS, cov);
    benchmark::DoNotOptimize(cov.data());
    state.PauseTiming();
    area = std::accumulate(cov.begin(), cov.end(), 0.0);
    state.ResumeTiming();
  }
  report(state, area, 0);
}

// The coverage of the whole canvas in bands of 32 rows, each into the same band buffer and read
// by the caller before the next is drawn; one thread.
void BM_OstrelBandsSingleThread(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool stroked = state.range(1) != 0;
  constexpr std::int32_t BAND = 32;
  double area = 0;
  for (auto _ : state) {
    const Rasterizer r = build(which, stroked);
    std::vector<float> band(static_cast<std::size_t>(BAND) * SIDE);
    area = 0;
    for (std::int32_t top = 0; top < SIDE; top += BAND) {
      const Rect sub{0, top, SIDE, std::min(top + BAND, SIDE)};
      r.render_into(sub, band);
      // The caller's use of the band: here its coverage summed, as the area counter reports it.
      area = std::accumulate(band.begin(), band.begin() + sub.area(), area);
    }
    benchmark::DoNotOptimize(area);
  }
  report(state, area, 0);
}

// The same chunks on the pool as Rasterizer::render, into a buffer kept across iterations.
void BM_OstrelReused(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool stroked = state.range(1) != 0;
  static std::vector<float> cov(CANVAS.area(), 1.0f);
  constexpr std::int32_t CHUNK = 32;
  for (auto _ : state) {
    const Rasterizer r = build(which, stroked);
    ostrel::base::parallel_for(SIDE / CHUNK, [&](std::size_t i) {
      const auto top = static_cast<std::int32_t>(i) * CHUNK;
      const Rect sub{0, top, SIDE, top + CHUNK};
      r.render_into(sub, std::span<float>(cov.data() + i * CHUNK * SIDE, sub.area()));
    });
    benchmark::DoNotOptimize(cov.data());
  }
  report(state, std::accumulate(cov.begin(), cov.end(), 0.0), 0);
}

void BM_OstrelReusedSingleThread(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool stroked = state.range(1) != 0;
  static std::vector<float> cov(CANVAS.area(), 1.0f);
  for (auto _ : state) {
    const Rasterizer r = build(which, stroked);
    r.render_into(CANVAS, cov);
    benchmark::DoNotOptimize(cov.data());
  }
  report(state, std::accumulate(cov.begin(), cov.end(), 0.0), 0);
}

// What a fresh zeroed result of the whole canvas costs before any drawing.
void BM_ZeroedResultBuffer(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<float> cov(CANVAS.area());
    benchmark::DoNotOptimize(cov.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * SIDE * SIDE);
}

// Building the rasteriser alone (flattening, stroking, edges, sorting), without rendering.
void BM_OstrelBuildOnly(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool stroked = state.range(1) != 0;
  std::size_t edges = 0;
  for (auto _ : state) {
    const Rasterizer r = build(which, stroked);
    edges = r.edges().size();
    benchmark::DoNotOptimize(edges);
  }
  state.counters["edges"] = static_cast<double>(edges);
}

void shape_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "stroke"});
  for (int which : {0, 1}) {
    for (int stroked : {0, 1}) b->Args({which, stroked});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Ostrel)->Apply(shape_args);
BENCHMARK(BM_OstrelSingleThread)->Apply(shape_args);
BENCHMARK(BM_OstrelBandsSingleThread)->Apply(shape_args);
BENCHMARK(BM_OstrelReused)->Apply(shape_args);
BENCHMARK(BM_OstrelReusedSingleThread)->Apply(shape_args);
BENCHMARK(BM_OstrelBuildOnly)->Apply(shape_args);
BENCHMARK(BM_ZeroedResultBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Crowded strokes that pass the shape limits: hundreds of thousands of short, overlapping, crossing
// edges in a few rows, where every row holds tens of thousands of edge ends.
//  0: a dashed, round-joined, square-capped stroke along a curve whose handle reaches far out (once
//     found by the fuzzer reaching x = 333331), scaled with its width to fit the canvas;
//  1: a line of tiny dashes with round caps, each overlapping its neighbours, across the canvas;
//  2: a zig-zag of 4096 corners within ten rows, short dashes, round joins and caps.
struct CrowdedStroke {
  Path path;
  ostrel::doc::vector::ShapeStroke stroke;
};

CrowdedStroke crowded_stroke(int which) {
  using ostrel::doc::vector::LineCap;
  using ostrel::doc::vector::LineJoin;
  CrowdedStroke c;
  Subpath sp;
  auto& s = c.stroke;
  if (which == 0) {
    const double k = 3990 / 148152.0;  // the stroke's length across the canvas
    auto at = [&](double x, double y) { return Point{5 + x * k, 2000 + y * k}; };
    sp.closed = true;
    sp.knots.push_back({at(1, 1), at(1, 1), at(0, 1), false});
    sp.knots.push_back({at(10, 1), at(1, 30), at(333331, 30), false});
    s.width = static_cast<float>(4 * k);
    s.dashes = {5, 1};
    s.join = LineJoin::Round;
    s.cap = LineCap::Square;
  } else if (which == 1) {
    sp.knots = {Knot::corner({0, 1998}), Knot::corner({SIDE, 2002.7})};
    s.width = 10;
    s.dashes = {0.01f, 0.01f};
    s.join = LineJoin::Round;
    s.cap = LineCap::Round;
  } else {
    for (int i = 0; i < 4096; ++i)
      sp.knots.push_back(Knot::corner({i * SIDE / 4095.0, 1996.0 + 8 * (i % 2)}));
    s.width = 6;
    s.dashes = {0.2f, 0.2f};
    s.join = LineJoin::Round;
    s.cap = LineCap::Round;
  }
  c.path.subpaths.push_back(std::move(sp));
  if (auto err = flatten::validate_shape(c.path, c.stroke)) {
    std::fprintf(stderr, "benchmark shape rejected: %s\n", err->c_str());
  }
  return c;
}

// The stroke style a shape layer's stroke gives (dash lengths and offset in widths).
StrokeStyle style_of(const ostrel::doc::vector::ShapeStroke& s) {
  const double w = s.width;
  StrokeStyle style{{}, w, s.miter_limit, s.dash_offset * w, s.cap, s.join};
  for (float d : s.dashes) style.dashes.push_back(d * w);
  return style;
}

// Argument: which crowded stroke. From the path to the finished coverage of the whole canvas.
void BM_OstrelCrowdedStroke(benchmark::State& state) {
  const CrowdedStroke c = crowded_stroke(static_cast<int>(state.range(0)));
  double area = 0;
  std::size_t edges = 0;
  for (auto _ : state) {
    const Rasterizer r = stroke::stroke_rasterizer(c.path, style_of(c.stroke), TOLERANCE);
    std::vector<float> cov = r.render(CANVAS);
    benchmark::DoNotOptimize(cov.data());
    state.PauseTiming();
    area = std::accumulate(cov.begin(), cov.end(), 0.0);
    edges = r.edges().size();
    state.ResumeTiming();
  }
  report(state, area, edges);
}
BENCHMARK(BM_OstrelCrowdedStroke)
    ->ArgName("shape")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef OSTREL_BENCH_CAIRO

void cairo_path(cairo_t* cr, const Path& path) {
  for (const Subpath& sp : path.subpaths) {
    if (sp.knots.empty()) continue;
    cairo_move_to(cr, sp.knots[0].anchor.x, sp.knots[0].anchor.y);
    for (const auto& s : sp.segments()) cairo_curve_to(cr, s[1].x, s[1].y, s[2].x, s[2].y, s[3].x, s[3].y);
    if (sp.closed) cairo_close_path(cr);
  }
}

// The star's segments are lines; giving them to cairo as lines spares it subdividing straight curves.
void cairo_shape(cairo_t* cr, int which) {
  if (which != 0) {
    cairo_path(cr, shape(which));
    return;
  }
  const auto& knots = shape(0).subpaths[0].knots;
  cairo_move_to(cr, knots[0].anchor.x, knots[0].anchor.y);
  for (std::size_t i = 1; i < knots.size(); ++i) cairo_line_to(cr, knots[i].anchor.x, knots[i].anchor.y);
  cairo_close_path(cr);
}

double cairo_area(cairo_surface_t* s, cairo_format_t format) {
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  double sum = 0;
  for (int y = 0; y < SIDE; ++y) {
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    if (format == CAIRO_FORMAT_A8) {
      for (int x = 0; x < SIDE; ++x) sum += row[x];
    } else {
      for (int x = 0; x < SIDE; ++x) sum += reinterpret_cast<const std::uint32_t*>(row)[x] >> 24;
    }
  }
  return sum / 255;
}

void cairo_draw(cairo_surface_t* surface, int which, bool stroked, bool clear) {
  const StrokeStyle st = dashed_style();
  cairo_t* cr = cairo_create(surface);
  if (clear) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  cairo_set_tolerance(cr, TOLERANCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_shape(cr, which);
  if (stroked) {
    cairo_set_line_width(cr, st.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, st.miter_limit);
    cairo_set_dash(cr, st.dashes.data(), static_cast<int>(st.dashes.size()), st.dash_offset);
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
}

cairo_format_t format_arg(benchmark::State& state) {
  return state.range(2) == 0 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32;
}

// Arguments: shape, stroked, format (0 A8, 1 ARGB32). A fresh surface each time.
void BM_Cairo(benchmark::State& state) {
  const cairo_format_t format = format_arg(state);
  double area = 0;
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(format, SIDE, SIDE);
    cairo_draw(surface, static_cast<int>(state.range(0)), state.range(1) != 0, false);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    state.PauseTiming();
    area = cairo_area(surface, format);
    state.ResumeTiming();
    cairo_surface_destroy(surface);
  }
  report(state, area, 0);
}

// One surface kept across iterations, cleared before each drawing.
void BM_CairoReused(benchmark::State& state) {
  const cairo_format_t format = format_arg(state);
  cairo_surface_t* surface = cairo_image_surface_create(format, SIDE, SIDE);
  for (auto _ : state) {
    cairo_draw(surface, static_cast<int>(state.range(0)), state.range(1) != 0, true);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  report(state, cairo_area(surface, format), 0);
  cairo_surface_destroy(surface);
}

void cairo_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "stroke", "argb"})
      ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

BENCHMARK(BM_Cairo)->Apply(cairo_args);
BENCHMARK(BM_CairoReused)->Apply(cairo_args);

#endif

}  // namespace

BENCHMARK_MAIN();
