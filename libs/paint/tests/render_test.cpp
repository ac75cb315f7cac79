/*
 * Paints strokes through render_stroke and StrokeRenderer and compares the surfaces with a slow,
 * dense restatement of the same rules. Dabs from the generator are accumulated into coverage
 * first, and only then is each covered pixel composited once onto the base, so overlapping dabs of
 * one stroke do not blend twice. The other tests cover thread counts, empty strokes, picked inks,
 * budgets, mirrored passes and the dense form of the coverage. Surface comparisons are mostly
 * exact, so a change in the order of float operations in the renderer can fail them.
 */
#include "ostrel/paint/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/paint/dynamics.hpp"
#include "ostrel/paint/symmetry.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"
#include "reference.hpp"

namespace ostrel::paint {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using color::blend::BlendMode;

// Spaces count points evenly from one end to the other, both included, 16 ms apart. A single point
// takes t = 0, since the division would otherwise be 0 / 0.
std::vector<StrokePoint> line(double x0, double y0, double x1, double y1, int count, float pressure = 1.0f) {
  std::vector<StrokePoint> out;
  for (int i = 0; i < count; ++i) {
    const double t = count == 1 ? 0.0 : static_cast<double>(i) / (count - 1);
    StrokePoint p;
    p.x = x0 + (x1 - x0) * t;
    p.y = y0 + (y1 - y0) * t;
    p.time = 16.0 * i;
    p.pressure = pressure;
    out.push_back(p);
  }
  return out;
}

raster::Surface canvas(const PixelFormat& format) {
  std::vector<float> def(format.channels(), 0.5f);
  raster::Surface s = raster::Surface::with_default(format, def);
  const geom::Rect area{0, 0, 96, 80};
  std::vector<float> values(area.area() * format.channels());
  // A fixed pattern of hundredths from 0 to 1, such as 0, 0.37, 0.74, 0.10, that varies between
  // neighbouring pixels and channels, so a mix-up of either shows in the comparison.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  if (format.alpha) {
    // Every fifth pixel is fully transparent, which brings in the branches for empty pixels, such
    // as painting with locked alpha.
    for (std::size_t p = 0; p < area.area(); p += 5)
      values[p * format.channels() + format.channels() - 1] = 0.0f;
  }
  s.write_region(area, values);
  return s;
}

// The whole stroke the plain way: every dab of the stroke rasterised into dense lists over one
// rectangle, accumulated by the formula, then each pixel composited by the reference.
void reference_stroke(raster::Surface& target, const brush::BrushSettings& brush,
                      std::span<const StrokePoint> points, const raster::Surface* selection, bool lock) {
  const PixelFormat f = target.format();
  const std::size_t n = color::channels(f.mode), spp = f.channels();
  const BrushContext context(brush);
  // An eraser lays down no colour, so colour dynamics are ignored for it.
  const bool colour = brush.colorDynamics.enabled && !brush.erase;
  std::vector<Dab> main, dual;
  DabGenerator generator(brush, 1.0f);
  generator.push(points, main, dual);
  generator.finish(main, dual);
  geom::Rect all{};
  // The union of the dab rectangles is the extent of the dense lists; pixels outside it cannot be
  // painted.
  for (const Dab& d : main) all = all.union_with(context.dab_rect(d, false));
  if (all.is_empty()) return;
  const std::size_t w = all.width(), count = all.area();
  std::vector<float> cov(count, 0.0f), edge(count, 0.0f), col(count * n, 0.0f), dual_cov(count, 0.0f);
  std::vector<float> values, edges;
  for (const Dab& d : main) {
    const geom::Rect r = context.dab_rect(d, false);
    context.rasterize_into(d, false, r, values, brush.wetEdges ? &edges : nullptr);
    // Five slots hold the widest pixel, four inks and alpha; only the first n, the colour
    // channels, are accumulated.
    std::array<float, 5> k{};
    raster::from_rgba_into(f, d.color, k);
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      for (std::int32_t x = r.x0; x < r.x1; ++x) {
        // Two indices for the same pixel: s in the dab's own rectangle, i in the lists for the
        // whole stroke.
        const std::size_t s = static_cast<std::size_t>(y - r.y0) * r.width() + (x - r.x0);
        const std::size_t i = static_cast<std::size_t>(y - all.y0) * w + (x - all.x0);
        const float v = values[s];
        // Written as a negation so that a NaN is skipped as well.
        if (!(v > 0.0f)) continue;
        // The edge maximum is taken before the opacity test, so a dab too weak to raise the
        // coverage still counts for the wet edge.
        if (brush.wetEdges) edge[i] = std::fmax(edge[i], edges[s]);
        const float c = cov[i];
        if (!(d.opacity > c)) continue;
        const float next = c + v * (d.opacity - c);
        if (!(next > c)) continue;
        if (colour) {
          // The share of the remaining room that this dab fills. Going from 0.5 to 0.75 fills 0.25
          // of 0.5, so a is one half. Full coverage leaves no room and would divide by zero.
          const float a = c < 1.0f ? (next - c) / (1.0f - c) : 0.0f;
          // The sum stays weighted by coverage: two such dabs of value 0.5 leave 0.25 of the first
          // colour and 0.5 of the second, together the coverage of 0.75. cov[i] is updated only
          // afterwards, because a needs the old value.
          for (std::size_t q = 0; q < n; ++q) col[i * n + q] = a * k[q] + (1.0f - a) * col[i * n + q];
        }
        cov[i] = next;
      }
    }
  }
  if (brush.dualBrush.enabled) {
    for (const Dab& d : dual) {
      // Dual coverage only shapes main coverage, so the part outside the main rectangle is never
      // read.
      const geom::Rect r = context.dab_rect(d, true).intersect(all);
      if (r.is_empty()) continue;
      context.rasterize_into(d, true, r, values, nullptr);
      for (std::int32_t y = r.y0; y < r.y1; ++y) {
        for (std::int32_t x = r.x0; x < r.x1; ++x) {
          const float v = values[static_cast<std::size_t>(y - r.y0) * r.width() + (x - r.x0)];
          float& c = dual_cov[static_cast<std::size_t>(y - all.y0) * w + (x - all.x0)];
          // Dual dabs build up towards 1 whatever their opacity, unlike the main dabs.
          if (v > 0.0f && 1.0f > c) c = c + v * (1.0f - c);
        }
      }
    }
  }
  detail::CompositeSettings s;
  s.opacity = std::clamp(brush.opacity, 0.0f, 1.0f);
  raster::from_rgba_into(f, brush.color, s.paint);
  s.mode = brush.mode;
  s.erase = brush.erase;
  // Dither applies to 8-bit targets only, and not to aliased brushes.
  s.dither = f.sample == SampleType::U8 && !brush.aliased;
  s.seed = brush.seed;
  // Pixels are read from a copy taken before painting, so the result does not depend on what has
  // already been written to the target.
  const raster::Surface base = target;
  // Without a selection the factor stays 1 for every pixel.
  std::vector<float> px(spp), m(selection ? selection->format().channels() : 1, 1.0f);
  for (std::int32_t y = all.y0; y < all.y1; ++y) {
    for (std::int32_t x = all.x0; x < all.x1; ++x) {
      const std::size_t i = static_cast<std::size_t>(y - all.y0) * w + (x - all.x0);
      const float c0 = cov[i];
      if (!(c0 > 0.0f)) continue;
      float c = c0;
      if (brush.wetEdges) {
        // Turns the edge value into a factor between 0.5 and 1. Edge 0 gives e = 1 and keeps the
        // coverage; edge 0.25 gives e = 0.5 and a factor of 0.75; from edge 0.5 upwards e is 0 and
        // the coverage is halved.
        const float e = std::clamp(((1.0f - edge[i]) - 0.5f) * 2.0f, 0.0f, 1.0f);
        c = c * (0.5f + 0.5f * (e * e * (3.0f - 2.0f * e)));
      }
      if (brush.dualBrush.enabled)
        c = std::clamp(mask_combine(brush.dualBrush.mode, c, dual_cov[i], 1.0f), 0.0f, 1.0f);
      base.read_pixel(x, y, px);
      if (selection) selection->read_pixel(x, y, m);
      // Both coverages are passed: c, as shaped above, decides how much paint lands, while c0 is
      // the weight the accumulated colour was stored with and must be divided by.
      test::reference_pixel(f, s, lock, x, y, c0, c, m[0], colour ? col.data() + i * n : nullptr, px);
      target.write_pixel(x, y, px);
    }
  }
}

// One stroke set-up; lock keeps the target's alpha, and selection applies the shared ramp
// selection.
struct StrokeCase {
  const char* name;
  PixelFormat format;
  brush::BrushSettings brush;
  bool lock = false;
  bool selection = false;
};

std::vector<StrokeCase> stroke_cases() {
  const PixelFormat rgba8{ColorMode::Rgb, SampleType::U8, true},
      grey16{ColorMode::Grayscale, SampleType::U16, true}, cmyk8{ColorMode::Cmyk, SampleType::U8, false},
      lab32{ColorMode::Lab, SampleType::F32, true};
  // The other brushes are derived from this one or from a copy of it, so a change here reaches
  // every case.
  brush::BrushSettings hard;
  hard.size = 9.0f;
  hard.spacing = 0.25f;
  hard.color = {0.8f, 0.1f, 0.3f, 1.0f};
  brush::BrushSettings soft = hard;
  soft.hardness = 0.3f;
  soft.flow = 0.6f;
  soft.opacity = 0.7f;
  brush::BrushSettings wet = soft;
  wet.wetEdges = true;
  brush::BrushSettings colourful = soft;
  colourful.colorDynamics.enabled = true;
  colourful.colorDynamics.hueJitter = 0.5f;
  colourful.seed = 17;
  brush::BrushSettings eraser = soft;
  eraser.erase = true;
  brush::BrushSettings multiply = soft;
  multiply.mode = BlendMode::Multiply;
  brush::BrushSettings dissolve = hard;
  dissolve.mode = BlendMode::Dissolve;
  dissolve.opacity = 0.5f;
  brush::BrushSettings pencil = hard;
  pencil.aliased = true;
  pencil.size = 3.0f;
  // At 300 pixels the dab is larger than the whole canvas, and it keeps coverage, edges and colour
  // at the same time.
  brush::BrushSettings large = wet;  // rasterised in bands on the pool
  large.size = 300.0f;
  large.colorDynamics = colourful.colorDynamics;
  large.seed = 5;
  brush::BrushSettings dual = soft;
  dual.dualBrush.enabled = true;
  dual.dualBrush.size = 5.0f;
  return {{"hard", rgba8, hard},
          {"soft selected", rgba8, soft, false, true},
          {"wet edges", rgba8, wet},
          {"colour dynamics 16-bit grey", grey16, colourful},
          {"colour dynamics CMYK", cmyk8, colourful},
          {"eraser", rgba8, eraser},
          {"eraser locked", rgba8, eraser, true},
          {"locked paint", rgba8, soft, true},
          {"multiply Lab", lab32, multiply, false, true},
          {"dissolve", rgba8, dissolve},
          {"aliased", rgba8, pencil},
          {"dual brush", grey16, dual},
          {"large wet colour dab", rgba8, large, false, true}};
}

TEST(RenderStroke, MatchesTheDenseReferenceOnSmallStrokes) {
  raster::Surface selection(PixelFormat{ColorMode::Grayscale, SampleType::U8, false});
  {
    const geom::Rect area{0, 0, 96, 80};
    std::vector<float> v(area.area());
    // The area is 96 wide, so i % 96 is the column: the selection rises from 0 at the left to 1 at
    // the right and covers partial values as well as both ends.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 96) / 95.0f;
    selection.write_region(area, v);
  }
  const auto points = line(6.3, 10.7, 70.2, 52.9, 5, 0.8f);
  for (const StrokeCase& c : stroke_cases()) {
    SCOPED_TRACE(c.name);
    const raster::Surface* sel = c.selection ? &selection : nullptr;
    raster::Surface want = canvas(c.format), got = want;
    const raster::Surface before = want;
    reference_stroke(want, c.brush, points, sel, c.lock);
    auto damage = render_stroke(got, c.brush, points, sel, c.lock, 1.0f);
    ASSERT_TRUE(damage.has_value());
    // Reaches past the 96 × 80 filled area on all sides, so paint on the default-valued
    // surroundings is compared too.
    const geom::Rect all{-40, -40, 140, 120};
    EXPECT_EQ(got.to_interleaved(all), want.to_interleaved(all));
    // Erasing works on alpha alone, so with alpha locked the stroke need not change any pixel and
    // the check for a difference is left out. The damage is still reported as non-empty.
    const bool inert = c.brush.erase && c.lock;
    if (!inert) { EXPECT_NE(got.to_interleaved(all), before.to_interleaved(all)); }
    EXPECT_FALSE(damage->is_empty());
  }
}

TEST(RenderStroke, PaintsTheSamePixelsOnOneThreadAndOnEight) {
  brush::BrushSettings b;
  b.size = 300.0f;
  b.hardness = 0.5f;
  b.spacing = 0.1f;
  b.colorDynamics.enabled = true;
  b.colorDynamics.hueJitter = 0.3f;
  b.wetEdges = true;
  const auto points = line(-30, 20, 520, 400, 8, 0.9f);
  const PixelFormat rgba8{ColorMode::Rgb, SampleType::U8, true};
  raster::Surface one(rgba8), eight(rgba8);
  {
    // The limit is an object bound to this block, so it must be gone before the block below sets
    // its own.
    const base::WorkerLimit limit(1);
    ASSERT_TRUE(render_stroke(one, b, points, nullptr, false, 1.0f));
  }
  {
    const base::WorkerLimit limit(8);
    ASSERT_TRUE(render_stroke(eight, b, points, nullptr, false, 1.0f));
  }
  EXPECT_EQ(one, eight);
  // Two untouched surfaces would also be equal; this makes sure that something was painted.
  EXPECT_FALSE(one.tiles().empty());
}

TEST(RenderStroke, EmptyStrokeChangesNothing) {
  raster::Surface s = canvas(PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  const raster::Surface before = s;
  auto damage = render_stroke(s, brush::BrushSettings{}, {}, nullptr, false, 1.0f);
  ASSERT_TRUE(damage.has_value());
  // No points means success with an empty rectangle, not an error.
  EXPECT_EQ(*damage, geom::Rect{});
  EXPECT_EQ(s, before);
}

// Inks picked as CMYK are painted as picked while the brush colour is still the one they were
// picked for; any other colour goes through the usual conversion.
TEST(RenderStroke, CmykTargetsTakeThePickedInksOfTheSameColour) {
  const PixelFormat cmyk{ColorMode::Cmyk, SampleType::F32, false};
  brush::BrushSettings b;
  b.size = 12.0f;
  b.color = {0.2f, 0.4f, 0.6f, 1.0f};
  const std::array<float, 4> inks{0.1f, 0.2f, 0.3f, 0.4f};
  std::array<float, 4> converted{};
  raster::from_rgba_into(cmyk, b.color, converted);
  // If the usual conversion gave the picked inks, the two cases below could not be told apart.
  ASSERT_NE(converted, inks);
  const auto points = line(10, 20, 60, 20, 6);
  struct Case {
    std::array<float, 3> picked_for;
    std::array<float, 4> expected;
  };
  // The second pick differs from the brush colour only by 0.01 in blue, which is enough to make
  // its inks stale.
  for (const Case& c : {Case{{0.2f, 0.4f, 0.6f}, inks}, Case{{0.2f, 0.4f, 0.61f}, converted}}) {
    b.cmyk_pick = {true, c.picked_for, inks};
    raster::Surface s = raster::Surface::with_default(cmyk, std::vector<float>(4, 0.0f));
    ASSERT_TRUE(render_stroke(s, b, points, nullptr, false, 1.0f).has_value());
    std::array<float, 4> got{};
    // The pixel lies on the middle of the line, where the paint covers the base completely.
    s.read_pixel(35, 20, got);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-6f) << "ink " << k;
  }
}

TEST(RenderStroke, RefusesAStrokeBeyondItsBudgetBeforePainting) {
  // A 5000-pixel brush at 1 % spacing across 100000 pixels: thousands of dabs of 25 million pixels.
  brush::BrushSettings huge;
  huge.size = 5000.0f;
  huge.spacing = 0.01f;
  const std::vector<StrokePoint> points = line(0, 0, 100000, 100000, 2);
  raster::Surface s = canvas(PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  const raster::Surface before = s;
  auto refused = render_stroke(s, huge, points, nullptr, false, 1.0f);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<raster::AllocationError::OutOfMemory>(refused.error().value));
  // Refusal comes before any pixel is written, so the caller has nothing to undo.
  EXPECT_EQ(s, before);

  // Within the budget a stroke paints exactly what it paints without one; one pixel of work less
  // than its dabs need refuses it.
  brush::BrushSettings small;
  small.size = 12.0f;
  small.spacing = 0.2f;
  const auto short_line = line(5, 5, 60, 40, 3);
  const PixelFormat rgba8{ColorMode::Rgb, SampleType::U8, true};
  raster::Surface free = canvas(rgba8), bounded = free, tight = free;
  ASSERT_TRUE(render_stroke(free, small, short_line, nullptr, false, 1.0f));
  // Runs the same stroke without a budget to learn how many coverage tiles it really keeps.
  StrokeRenderer probe(small, rgba8, 1.0f);
  probe.push(short_line);
  probe.finish();
  std::uint64_t work = 0;
  {
    std::vector<Dab> main, dual;
    DabGenerator generator(small, 1.0f);
    generator.push(short_line, main, dual);
    generator.finish(main, dual);
    // Work is counted as the summed area of the dab rectangles, so overlapping pixels count once
    // for each dab.
    for (const Dab& d : main) work += probe.context().dab_rect(d, false).area();
  }
  ASSERT_GT(work, 0u);
  StrokeEstimate held;
  held.coverage_tiles = probe.coverage().tiles().size();
  const StrokeEstimate estimate = estimate_stroke(small, short_line, 1.0f);
  // Each limit is the larger of the estimate and the real need, because the estimate may lie on
  // either side of it; the stroke must then pass on both counts.
  const StrokeBudget just{
      std::max(coverage_bytes(small, rgba8, estimate), coverage_bytes(small, rgba8, held)),
      std::max(estimate.dab_area, work)};
  ASSERT_TRUE(render_stroke(bounded, small, short_line, nullptr, false, 1.0f, just));
  EXPECT_EQ(bounded, free);
  // Memory is left unlimited, so only the missing pixel of work can cause the refusal.
  EXPECT_FALSE(
      render_stroke(tight, small, short_line, nullptr, false, 1.0f, {UINT64_MAX, work - 1}).has_value());
  EXPECT_EQ(tight, canvas(rgba8));
}

TEST(RenderStroke, CheckBudgetCountsCoverageWorkAndTheDenseForm) {
  brush::BrushSettings b;
  StrokeEstimate e;
  e.coverage_tiles = 10;
  e.dab_area = 1000;
  e.bounds = {0, 0, 1000, 1000};
  const std::uint64_t bytes = coverage_bytes(b, PixelFormat{}, e);
  // At least one 4-byte float for each of the 4096 pixels of a 64 × 64 tile, ten tiles in all.
  EXPECT_GE(bytes, 10u * 4096 * 4);
  // A budget that is met exactly is accepted; one byte or one pixel less is refused.
  EXPECT_TRUE(check_budget(b, PixelFormat{}, e, {bytes, 1000}));
  EXPECT_FALSE(check_budget(b, PixelFormat{}, e, {bytes - 1, 1000}));
  EXPECT_FALSE(check_budget(b, PixelFormat{}, e, {bytes, 999}));
  // The dense form holds one value per pixel of the bounds as well.
  EXPECT_FALSE(check_budget(b, PixelFormat{}, e, {bytes, 1000}, true));
  // The bounds hold 1000 × 1000 pixels of 4 bytes each, which makes 4000000 bytes on top of the
  // tiles.
  EXPECT_TRUE(check_budget(b, PixelFormat{}, e, {bytes + 4000000, 1000}, true));
  // Wet edges and colour dynamics keep more per pixel.
  b.wetEdges = true;
  b.colorDynamics.enabled = true;
  EXPECT_GT(coverage_bytes(b, PixelFormat{}, e), bytes);
}

TEST(PresetSymmetry, MirrorsEachPassAcrossItsOwnAxis) {
  StrokePoint p;
  p.x = 30;
  p.y = 50;
  p.pressure = 0.4f;
  p.tiltX = 20;
  p.rotation = 33;
  p.time = 7;
  struct Case {
    PresetSymmetry preset;
    std::vector<std::array<double, 2>> expected;  // one point per pass
  };
  // A vertical axis at x = 100 sends x = 30 to 2 × 100 - 30 = 170 and leaves y alone. Dual gives
  // one pass per axis and no third pass mirrored across both. Turning a vertical axis by 90° makes
  // it horizontal, so that case gives the same point as Horizontal.
  const Case cases[] = {
      {{{100, 0}, 0, SymmetryMode::Vertical}, {{170, 50}}},
      {{{0, 100}, 0, SymmetryMode::Horizontal}, {{30, 150}}},
      {{{100, 100}, 0, SymmetryMode::Dual}, {{170, 50}, {30, 150}}},
      {{{0, 0}, 0, SymmetryMode::Diagonal}, {{50, 30}}},
      {{{0, 100}, 90, SymmetryMode::Vertical}, {{30, 150}}},
      {{{30, 0}, 0, SymmetryMode::Vertical}, {{30, 50}}},  // a point on the axis stays
  };
  for (const Case& c : cases) {
    const auto passes = c.preset.reflected_passes(std::span<const StrokePoint>(&p, 1));
    ASSERT_EQ(passes.size(), c.expected.size());
    for (std::size_t i = 0; i < passes.size(); ++i) {
      ASSERT_EQ(passes[i].size(), 1u);
      EXPECT_NEAR(passes[i][0].x, c.expected[i][0], 1e-9);
      EXPECT_NEAR(passes[i][0].y, c.expected[i][0 + 1], 1e-9);
      // Pen data is carried over, never mirrored.
      EXPECT_EQ(passes[i][0].pressure, p.pressure);
      EXPECT_EQ(passes[i][0].tiltX, p.tiltX);
      EXPECT_EQ(passes[i][0].rotation, p.rotation);
      EXPECT_EQ(passes[i][0].time, p.time);
    }
  }
  const PresetSymmetry dual{{0, 0}, 0, SymmetryMode::Dual};
  const auto empty = dual.reflected_passes({});
  // The number of passes follows from the mode, not from the points, so an empty stroke still
  // gives two empty passes.
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_TRUE(empty[0].empty() && empty[1].empty());
  const auto dirs = PresetSymmetry{{0, 0}, 90, SymmetryMode::Vertical}.directions();
  ASSERT_EQ(dirs.size(), 1u);
  // The vertical direction (0, 1) turned by 90° is (-1, 0); the tolerance absorbs the tiny
  // remainder of the cosine.
  EXPECT_NEAR(dirs[0][0], -1.0, 1e-12);
  EXPECT_NEAR(dirs[0][1], 0.0, 1e-12);
}

TEST(StrokeRenderer, MergedMirrorPassesCoverTheirOverlapOnce) {
  brush::BrushSettings b;
  b.size = 16.0f;
  b.hardness = 0.5f;
  b.flow = 0.5f;
  b.spacing = 0.25f;
  const PixelFormat rgba8{ColorMode::Rgb, SampleType::U8, true};
  const auto points = line(20, 40, 80, 40, 4);  // crosses its own mirror image at x = 50
  const PresetSymmetry vertical{{50, 0}, 0, SymmetryMode::Vertical};
  StrokeRenderer stroke(b, rgba8, 1.0f), mirror(b, rgba8, 1.0f);
  stroke.push(points);
  stroke.finish();
  const auto pass = vertical.reflected_passes(points)[0];
  mirror.push(pass);
  mirror.finish();
  // A copy, because merge changes the stroke's own coverage in place.
  const CoverageMap own = stroke.coverage();
  stroke.merge(mirror);
  for (std::int32_t x = 10; x < 90; ++x) {
    const float merged = stroke.coverage().coverage_at(x, 40);
    // Merging takes the larger coverage at each pixel; adding the two or painting them in turn
    // would darken the crossing at x = 50.
    EXPECT_EQ(merged, std::max(own.coverage_at(x, 40), mirror.coverage().coverage_at(x, 40))) << x;
  }
  raster::Surface s(rgba8);
  const raster::Surface base = s;
  auto damage = stroke.composite(base, s, nullptr, false);
  ASSERT_TRUE(damage.has_value());
  EXPECT_EQ(*damage, stroke.coverage().bounds());

  // A pass that went over its budget refuses the merged stroke.
  StrokeRenderer refused(b, rgba8, 1.0f, {UINT64_MAX, 1});
  refused.push(pass);
  refused.finish();
  ASSERT_TRUE(refused.refused().has_value());
  EXPECT_TRUE(refused.coverage().tiles().empty());
  // The refusal passes to the receiving stroke, although that one had composited successfully just
  // before. Painting only some of the mirrored passes is thereby ruled out.
  stroke.merge(refused);
  raster::Surface untouched(rgba8);
  EXPECT_FALSE(stroke.composite(base, untouched, nullptr, false).has_value());
  EXPECT_TRUE(untouched.tiles().empty());
}

}  // namespace
}  // namespace ostrel::paint

namespace ostrel::paint {
namespace {

TEST(StrokeRenderer, DenseCoverageIsTheShapedCoverageOverItsBounds) {
  brush::BrushSettings b;
  b.size = 24.0f;
  b.hardness = 0.4f;
  b.spacing = 0.3f;
  b.wetEdges = true;
  // No target format is given: dense coverage needs only the shape of the stroke, not its colour.
  StrokeRenderer r(b, std::nullopt, 1.0f);
  r.push(line(10, 10, 70, 30, 3));
  r.finish();
  auto dense = r.dense_coverage();
  ASSERT_TRUE(dense.has_value());
  ASSERT_EQ(dense->rect, r.coverage().bounds());
  // One value per pixel of the bounds, row by row.
  ASSERT_EQ(dense->values.size(), dense->rect.area());
  std::size_t painted = 0;
  for (std::int32_t y = dense->rect.y0; y < dense->rect.y1; ++y) {
    for (std::int32_t x = dense->rect.x0; x < dense->rect.x1; ++x) {
      const float got = dense->values[static_cast<std::size_t>(y - dense->rect.y0) * dense->rect.width() +
                                      (x - dense->rect.x0)];
      const float c = r.coverage().coverage_at(x, y);
      if (!(c > 0.0f)) {
        EXPECT_EQ(got, 0.0f);
        continue;
      }
      const CovTile* tile = r.coverage().tile_at(x, y);
      // Masking with 63 gives the position inside the 64-wide tile, for negative coordinates too.
      const float edge = tile->edge[static_cast<std::size_t>(y & 63) * 64 + (x & 63)];
      const float e = std::clamp(((1.0f - edge) - 0.5f) * 2.0f, 0.0f, 1.0f);
      // The same wet-edge factor as in the dense reference above, applied to the raw coverage.
      EXPECT_EQ(got, c * (0.5f + 0.5f * (e * e * (3.0f - 2.0f * e))));
      ++painted;
    }
  }
  // Keeps the test from passing on a stroke that left almost nothing to compare.
  EXPECT_GT(painted, 100u);
}

}  // namespace
}  // namespace ostrel::paint
