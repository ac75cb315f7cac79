/*
 * Tests how a shape layer becomes pixels: its path turns into coverage, fill and stroke are
 * composited into straight RGBA, and the result is stored in the tiles of a Surface. The helpers
 * build small layers whose coverage can be worked out by hand. CompiledShape is compiled once and
 * then rendered either as a plain pixel vector or as a Surface, and several tests demand that both
 * hold the same picture. The last tests drive render_bands directly and feed extreme numbers
 * through the whole path, mask rendering included.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/render_mask.hpp"
#include "ostrel/vector/shapes.hpp"

namespace ostrel::vector {
namespace {

using color::Color;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using doc::vector::Knot;
using doc::vector::Path;
using doc::vector::PathOp;
using doc::vector::ShapeLayer;
using doc::vector::ShapeStroke;
using doc::vector::StrokeAlign;
using doc::vector::Subpath;
using geom::Rect;
using ::ostrel::raster::Surface;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};

Color rgb(float r, float g, float b, float a = 1) {
  return {ColorMode::Rgb, {r, g, b, 0}, a};
}

// The knots run (x0, y0), (x1, y0), (x1, y1), (x0, y1). With closed false the missing edge is
// therefore the left one, at x0; the other three sides are still stroked.
Subpath box_subpath(double x0, double y0, double x1, double y1, bool closed = true,
                    PathOp op = PathOp::Combine) {
  Subpath sp;
  sp.closed = closed;
  sp.op = op;
  // The first element has to name std::pair, because the list's element type is deduced from it;
  // the bare braces after it are then converted to that type.
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})
    sp.knots.push_back(Knot::corner({x, y}));
  return sp;
}

Path path_of(std::vector<Subpath> subpaths, bool inverted = false) {
  Path p;
  p.subpaths = std::move(subpaths);
  p.inverted = inverted;
  return p;
}

ShapeLayer shape_of(Path path, std::optional<doc::Fill> fill,
                    std::optional<ShapeStroke> stroke = std::nullopt) {
  ShapeLayer s;
  s.path = std::move(path);
  s.fill = std::move(fill);
  s.stroke = std::move(stroke);
  return s;
}

ShapeStroke stroke_of(float width, StrokeAlign align, Color paint = rgb(0, 0, 1), float opacity = 1) {
  ShapeStroke s;
  s.width = width;
  s.align = align;
  s.paint = paint;
  s.opacity = opacity;
  return s;
}

// The buffer must have exactly one float per channel of the surface's format, alpha included. A
// pixel in a tile that was never stored can be read too and gives the default samples.
std::vector<float> samples_at(const Surface& s, int x, int y) {
  std::vector<float> v(s.format().channels());
  s.read_pixel(x, y, v);
  return v;
}

Rgba rgba_at(const std::vector<Rgba>& px, const Rect& r, int x, int y) {
  return px.at(static_cast<std::size_t>(y - r.y0) * r.width() + static_cast<std::size_t>(x - r.x0));
}

TEST(FillRasterizer, JoinSubpathsShareOneComponent) {
  // Two overlapping squares under EvenOdd: as one component the overlap is a hole; as two components
  // they combine by the second one's op.
  struct Case {
    std::string name;
    PathOp first, second;
    std::size_t components;
    float left, overlap, right;
  };
  // Left, overlap and right are the coverage in the first square only, in both, and in the second
  // only. Joined under EvenOdd, the overlap is crossed twice and drops to 0. Subtract keeps only
  // the left part, 1, 0, 0, and Intersect only the middle, 0, 1, 0.
  const Case cases[] = {
      {"join", PathOp::Combine, PathOp::Join, 1, 1, 0, 1},
      {"combine", PathOp::Combine, PathOp::Combine, 2, 1, 1, 1},
      {"subtract", PathOp::Combine, PathOp::Subtract, 2, 1, 0, 0},
      {"intersect", PathOp::Combine, PathOp::Intersect, 2, 0, 1, 0},
      {"exclude", PathOp::Combine, PathOp::Exclude, 2, 1, 0, 1},
      {"first op has nothing to act on", PathOp::Subtract, PathOp::Combine, 2, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Path p = path_of({box_subpath(0, 0, 10, 10, true, c.first), box_subpath(5, 0, 15, 10, true, c.second)});
    p.fill_rule = doc::vector::FillRule::EvenOdd;
    const auto r = fill_rasterizer(p, 0.01);
    ASSERT_EQ(r.components().size(), c.components) << c.name;
    // The first component is stored as Combine even when its subpath says Subtract.
    EXPECT_EQ(r.components()[0].op, PathOp::Combine) << c.name;
    const Rect rect{0, 5, 16, 6};
    // The rectangle is one row starting at x = 0, so the index into cov is x itself: 2 lies in the
    // first square, 7 in both, 12 in the second and 15 past both.
    const auto cov = r.render(rect);
    EXPECT_EQ(cov[2], c.left) << c.name;
    EXPECT_EQ(cov[7], c.overlap) << c.name;
    EXPECT_EQ(cov[12], c.right) << c.name;
    EXPECT_EQ(cov[15], 0.0f) << c.name;
  }
  const auto inverted = fill_rasterizer(path_of({box_subpath(2, 2, 4, 4)}, true), 0.01).render({0, 0, 6, 6});
  EXPECT_EQ(inverted[0], 1.0f);
  EXPECT_EQ(inverted[3 * 6 + 3], 0.0f);
  EXPECT_TRUE(fill_rasterizer(Path{}, 0.01).components().empty());
}

TEST(CompiledShape, NothingToDrawHasNoBounds) {
  const Rect canvas{0, 0, 100, 100};
  // One layer has geometry but no paint, the other paint but no geometry. Either way the result is
  // an empty surface that still carries the requested format.
  for (const ShapeLayer& s : {shape_of(path_of({box_subpath(10, 10, 20, 20)}), std::nullopt),
                              shape_of(Path{}, doc::Fill(rgb(1, 0, 0)))}) {
    const CompiledShape c(s, canvas, 0.01);
    EXPECT_FALSE(c.bounds());
    const Surface out = c.render(kRgba8, canvas);
    EXPECT_TRUE(out.tiles().empty());
    EXPECT_EQ(out.format(), kRgba8);
    EXPECT_EQ(samples_at(out, 15, 15), (std::vector<float>{0, 0, 0, 0}));
  }
}

TEST(CompiledShape, FilledSquareTouchesOnlyItsTiles) {
  const Rect canvas{0, 0, 1000, 600};
  const CompiledShape small(shape_of(path_of({box_subpath(10, 10, 20, 20)}), doc::Fill(rgb(1, 0, 0))), canvas,
                            0.01);
  // The bounds are half-open and reach one pixel past the square's right and bottom edges, to 21
  // and not 20. They may therefore include pixels with no coverage, as the transparent pixel at
  // (20, 20) shows further down.
  EXPECT_EQ(small.bounds(), (Rect{10, 10, 21, 21}));
  const Surface out = small.render(kRgba8, canvas);
  ASSERT_EQ(out.tiles().size(), 1u);
  EXPECT_EQ(out.tiles().begin()->first, (geom::TileCoord{0, 0}));
  EXPECT_EQ(samples_at(out, 15, 15), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(samples_at(out, 9, 15), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(samples_at(out, 20, 20), (std::vector<float>{0, 0, 0, 0}));

  struct Case {
    double x0, y0, x1, y1;
    std::vector<geom::TileCoord> tiles;
  };
  // Tiles are 256 pixels wide and high. A square from 250 to 260 crosses 256 on both axes and
  // needs four tiles; x from 700 to 990 falls in columns 2 and 3, y from 300 to 590 in rows 1 and
  // 2. The lists are ordered by column first, as the tile map iterates.
  const Case cases[] = {
      {250, 250, 260, 260, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {300, 10, 310, 20, {{1, 0}}},
      {700, 300, 990, 590, {{2, 1}, {2, 2}, {3, 1}, {3, 2}}},
  };
  for (const Case& c : cases) {
    const Surface s = render_shape(
        shape_of(path_of({box_subpath(c.x0, c.y0, c.x1, c.y1)}), doc::Fill(rgb(0, 1, 0))), kRgba8, canvas);
    std::vector<geom::TileCoord> got;
    for (const auto& [coord, tile] : s.tiles()) got.push_back(coord);
    EXPECT_EQ(got, c.tiles) << c.x0 << "," << c.y0;
  }
}

TEST(CompiledShape, InvertedFillPaintsEverythingOutside) {
  const CompiledShape c(shape_of(path_of({box_subpath(10, 10, 20, 20)}, true), doc::Fill(rgb(1, 0, 0))),
                        {0, 0, 40, 40}, 0.01);
  // An inverted path has no finite extent, so the bounds are one huge fixed rectangle, −2^29 to
  // 2^29 − 1 on each axis, whose width still fits an int. Code that allocates by the bounds has to
  // intersect them with the wanted area first.
  EXPECT_EQ(c.bounds(), (Rect{-536870912, -536870912, 536870911, 536870911}));
  const Surface out = c.render(kRgba8, {0, 0, 40, 40});
  EXPECT_EQ(samples_at(out, 0, 0), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(samples_at(out, 39, 39), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(samples_at(out, 15, 15), (std::vector<float>{0, 0, 0, 0}));
  // Only the requested rectangle is rendered.
  EXPECT_EQ(samples_at(out, 40, 0), (std::vector<float>{0, 0, 0, 0}));
}

TEST(CompiledShape, StrokeAlignment) {
  // Row 50 crosses the right side of the square (20, 20)–(80, 80) at x = 80.
  struct Case {
    std::string name;
    StrokeAlign align;
    bool closed;
    int first, last;  // covered pixels
  };
  // With width 10 on the edge at x = 80, Inside covers 70 to 80, Outside 80 to 90 and Center 75 to
  // 85; last is the final covered pixel, one less than the end. An open subpath is stroked as
  // Center whatever its align says.
  const Case cases[] = {
      {"inside", StrokeAlign::Inside, true, 70, 79},
      {"outside", StrokeAlign::Outside, true, 80, 89},
      {"center", StrokeAlign::Center, true, 75, 84},
      {"open inside", StrokeAlign::Inside, false, 75, 84},
      {"open outside", StrokeAlign::Outside, false, 75, 84},
  };
  const Rect row{0, 50, 100, 51};
  for (const Case& c : cases) {
    const CompiledShape s(
        shape_of(path_of({box_subpath(20, 20, 80, 80, c.closed)}), std::nullopt, stroke_of(10, c.align)),
        {0, 0, 100, 100}, 0.01);
    ASSERT_TRUE(s.stroke()) << c.name;
    // Only a closed subpath with a side to choose carries a clip, and clip_inside is true for
    // Inside alone. For Center and for open subpaths both must be unset.
    EXPECT_EQ(s.clip().has_value(), c.closed && c.align != StrokeAlign::Center) << c.name;
    EXPECT_EQ(s.clip_inside(), c.closed && c.align == StrokeAlign::Inside) << c.name;
    const auto px = s.render_rgba(row);
    for (int x = 50; x < 100; ++x) {
      const float want = x >= c.first && x <= c.last ? 1.0f : 0.0f;
      EXPECT_EQ(rgba_at(px, row, x, 50)[3], want) << c.name << " x " << x;
    }
  }
}

TEST(CompiledShape, StrokesCoverWhatTheirGeometrySays) {
  // A square of side 20 turned by 17 degrees, red, with a blue stroke: every pixel on its edge is
  // partly covered by the outline and by the stroke's band at once. Summed over the picture, the
  // blue is the area of the band, the red what the stroke leaves of the fill, and the coverage
  // their sum; an Inside stroke leaves the shape's coverage as the fill alone has it. Bands
  // narrower and wider than a pixel's diagonal on either side of the outline.
  Subpath square;
  square.closed = true;
  const double turn = 17 * std::numbers::pi / 180;
  for (const auto& [dx, dy] : {std::pair{-10.0, -10.0}, {10.0, -10.0}, {10.0, 10.0}, {-10.0, 10.0}})
    square.knots.push_back(Knot::corner(
        {50 + dx * std::cos(turn) - dy * std::sin(turn), 50 + dx * std::sin(turn) + dy * std::cos(turn)}));
  const Rect r{0, 0, 100, 100};
  const auto fill_alone =
      CompiledShape(shape_of(path_of({square}), doc::Fill(rgb(1, 0, 0))), r, 0.01).render_rgba(r);
  for (const float w : {0.8f, 1.5f, 4.0f}) {
    struct Case {
      const char* name;
      StrokeAlign align;
      double inner, outer;  // sides of the squares the band runs between
    };
    // Traced for w = 4: the centred band lies between squares of side 16 and 24, so blue is 576 −
    // 256 = 320, red 16 · 16 = 256 and the coverage 576. The outer side counts as a full square,
    // so these areas hold only while the default join of stroke_of fills the corners to their
    // points.
    const Case cases[] = {{"inside", StrokeAlign::Inside, 20 - 2 * w, 20},
                          {"center", StrokeAlign::Center, 20 - w, 20 + w},
                          {"outside", StrokeAlign::Outside, 20, 20 + 2 * w}};
    for (const Case& c : cases) {
      const CompiledShape s(shape_of(path_of({square}), doc::Fill(rgb(1, 0, 0)), stroke_of(w, c.align)), r, 0.01);
      const auto px = s.render_rgba(r);
      double red = 0, blue = 0, alpha = 0;
      float alpha_change = 0;
      for (std::size_t i = 0; i < px.size(); ++i) {
        // Colours are straight, not premultiplied, so each has to be weighted by alpha before the
        // sum means an area.
        red += px[i][0] * px[i][3];
        blue += px[i][2] * px[i][3];
        alpha += px[i][3];
        alpha_change = std::max(alpha_change, std::fabs(px[i][3] - fill_alone[i][3]));
      }
      const double band = c.outer * c.outer - c.inner * c.inner;
      EXPECT_NEAR(blue, band, 0.05) << c.name << " " << w;
      // An Outside stroke starts at side 20 and leaves the whole fill of 400; the other two eat
      // into it and leave the inner square.
      EXPECT_NEAR(red, std::min(400.0, c.inner * c.inner), 0.05) << c.name << " " << w;
      EXPECT_NEAR(alpha, c.outer * c.outer, 0.05) << c.name << " " << w;
      // Compared pixel by pixel, because a sum would hide changes that cancel out between
      // neighbours.
      if (c.align == StrokeAlign::Inside) { EXPECT_LT(alpha_change, 1e-5f) << w; }
    }
  }
}

TEST(CompiledShape, StrokesWithoutWidthOrOpacityAreAbsent) {
  const Path p = path_of({box_subpath(20, 20, 80, 80)});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zero, negative and NaN widths and zero or NaN opacities all drop the stroke at compile time.
  // With no fill either, the shape then has no bounds.
  for (const ShapeStroke& st :
       {stroke_of(0, StrokeAlign::Center), stroke_of(10, StrokeAlign::Center, rgb(0, 0, 1), 0),
        stroke_of(nan, StrokeAlign::Center), stroke_of(10, StrokeAlign::Center, rgb(0, 0, 1), nan),
        stroke_of(-3, StrokeAlign::Inside)}) {
    const CompiledShape s(shape_of(p, std::nullopt, st), {0, 0, 100, 100}, 0.01);
    EXPECT_FALSE(s.stroke());
    EXPECT_FALSE(s.bounds());
  }
  const CompiledShape strong(
      shape_of(p, std::nullopt, stroke_of(10, StrokeAlign::Center, rgb(0, 0, 1), 1.5f)), {0, 0, 100, 100},
      0.01);
  ASSERT_TRUE(strong.stroke());
  // An opacity above 1 is held to 1. The bounds are the centred band, 15 to 85, plus the one extra
  // pixel at the right and bottom.
  EXPECT_EQ(strong.stroke()->opacity, 1.0f);
  EXPECT_EQ(strong.bounds(), (Rect{15, 15, 86, 86}));
}

TEST(CompiledShape, StrokeIsCompositedOverTheFill) {
  const CompiledShape s(shape_of(path_of({box_subpath(20, 20, 80, 80)}), doc::Fill(rgb(1, 0, 0)),
                                 stroke_of(10, StrokeAlign::Center, rgb(0, 0, 1), 0.5f)),
                        {0, 0, 100, 100}, 0.01);
  const Rect r{0, 0, 100, 100};
  const auto px = s.render_rgba(r);
  // The band covers 15 to 25 while the fill starts at 20. Pixel 21 has half-opaque blue over
  // opaque red, giving an even mix with alpha 1; pixel 17 has the stroke alone, so its colour
  // stays pure blue and only alpha is 0.5.
  EXPECT_EQ(rgba_at(px, r, 21, 50), (Rgba{0.5f, 0, 0.5f, 1}));
  EXPECT_EQ(rgba_at(px, r, 17, 50), (Rgba{0, 0, 1, 0.5f}));
  EXPECT_EQ(rgba_at(px, r, 50, 50), (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(rgba_at(px, r, 5, 50), (Rgba{0, 0, 0, 0}));
}

TEST(CompiledShape, PartialCoverageScalesTheFillAlpha) {
  const CompiledShape s(shape_of(path_of({box_subpath(10.25, 0, 20.25, 10)}), doc::Fill(rgb(0, 1, 0, 0.8f))),
                        {0, 0, 30, 10}, 0.01);
  const Rect r{0, 0, 30, 1};
  const auto px = s.render_rgba(r);
  // The left edge at 10.25 leaves 0.75 of pixel 10 covered, and the right edge at 20.25 covers
  // 0.25 of pixel 20: alphas 0.6 and 0.2. Coverage goes into alpha only, so green stays at 1 even
  // there.
  EXPECT_FLOAT_EQ(rgba_at(px, r, 10, 0)[3], 0.8f * 0.75f);
  EXPECT_EQ(rgba_at(px, r, 15, 0), (Rgba{0, 1, 0, 0.8f}));
  EXPECT_FLOAT_EQ(rgba_at(px, r, 20, 0)[3], 0.8f * 0.25f);
  EXPECT_EQ(rgba_at(px, r, 20, 0)[1], 1.0f);
  EXPECT_EQ(rgba_at(px, r, 21, 0), (Rgba{0, 0, 0, 0}));
}

TEST(CompiledShape, UnalignedGradientsFollowTheCanvas) {
  doc::GradientFill g;
  g.stops = {{0.0f, rgb(0, 0, 0)}, {1.0f, rgb(1, 1, 1)}};
  const Rect canvas{0, 0, 100, 10}, row{0, 5, 100, 6};
  for (const bool align : {true, false}) {
    g.align = align;
    const CompiledShape s(shape_of(path_of({box_subpath(0, 0, 50, 10)}), doc::Fill(g)), canvas, 0.01);
    // Aligned, the ramp spans the shape's 50 pixels, so x = 25 is halfway. Unaligned, it spans the
    // 100 pixels of the canvas and the same pixel is a quarter of the way along.
    EXPECT_EQ(rgba_at(s.render_rgba(row), row, 25, 5)[0], align ? 0.5f : 0.25f) << align;
  }
}

TEST(CompiledShape, SurfaceHoldsTheRgbaPixelsInEveryFormat) {
  // A dithered, half-transparent gradient ellipse with a stroke, across tile borders.
  doc::GradientFill g;
  g.stops = {{0.0f, rgb(0.9f, 0.1f, 0.2f, 0.6f)}, {1.0f, rgb(0.1f, 0.7f, 1.0f, 1.0f)}};
  g.angle = 20;
  g.dither = true;
  ShapeStroke st = stroke_of(7, StrokeAlign::Outside, rgb(0.3f, 0.3f, 0.1f), 0.7f);
  const ShapeLayer shape = shape_of(shapes::ellipse(-30, 200, 630, 100), doc::Fill(g), st);
  const Rect canvas{-40, 0, 700, 560};
  const CompiledShape c(shape, canvas, 0.01);
  ASSERT_TRUE(c.bounds());
  const Rect area = canvas.intersect(*c.bounds());
  // Rendered in one piece, while render writes its surface tile by tile. With dither on, the two
  // can only match if a pixel's dither does not depend on the rectangle it is rendered in.
  const auto px = c.render_rgba(area);

  const PixelFormat formats[] = {
      {ColorMode::Rgb, SampleType::U8, true},       {ColorMode::Rgb, SampleType::F32, false},
      {ColorMode::Grayscale, SampleType::U8, true}, {ColorMode::Bitmap, SampleType::U8, false},
      {ColorMode::Cmyk, SampleType::U16, true},     {ColorMode::Lab, SampleType::F32, true},
      {ColorMode::Indexed, SampleType::U8, false},  {ColorMode::Duotone, SampleType::U16, false},
  };
  for (const PixelFormat& f : formats) {
    const Surface got = c.render(f, canvas);
    Surface want(f);
    std::vector<float> samples;
    for (const Rgba& p : px) {
      // A pixel without alpha is expected as zeros in every format, not as a converted transparent
      // black, since the renderer leaves such pixels unwritten.
      const auto v = p[3] > 0 ? ::ostrel::raster::from_rgba(f, p) : std::vector<float>(f.channels(), 0.0f);
      samples.insert(samples.end(), v.begin(), v.end());
    }
    want.write_region(area, samples);
    // Compared over the whole canvas and not just the area, so that anything written outside the
    // shape's bounds shows up as well.
    EXPECT_EQ(got.to_interleaved(canvas), want.to_interleaved(canvas)) << f.debug_string();
    // The canvas reaches y = 560 and so into tile row 2, which starts at 512. The ellipse and its
    // stroke end above that, and no tile may be stored there.
    for (const auto& [coord, tile] : got.tiles()) EXPECT_LT(coord.ty, 2) << f.debug_string();
  }
}

// A star with an inside stroke over many tiles, its area starting off the tile grid: the surface
// holds what the straight pixels say, the same on one worker as on the pool, and only tiles that
// receive something are stored.
TEST(CompiledShape, LargeShapesRenderTheSameOnOneWorkerAndOnThePool) {
  Subpath star;
  for (int i = 0; i < 400; ++i) {
    // Even knots sit on the full radius and odd ones at 0.6 of it, which makes 200 thin spikes
    // between x = 100 and 1300 and y = 23 and 1023.
    const double a = 2 * std::numbers::pi * i / 400, r = i % 2 == 0 ? 1.0 : 0.6;
    star.knots.push_back(Knot::corner({700 + 600 * r * std::cos(a), 523 + 500 * r * std::sin(a)}));
  }
  const ShapeLayer shape =
      shape_of(path_of({star}), doc::Fill(rgb(0.2f, 0.4f, 0.8f, 0.9f)), stroke_of(9, StrokeAlign::Inside));
  const Rect canvas{-3, 17, 1450, 1100};
  const CompiledShape c(shape, canvas, 0.01);
  const PixelFormat rgba16{ColorMode::Rgb, SampleType::U16, true};
  const Surface pooled = c.render(rgba16, canvas);
  Surface alone(rgba16);
  {
    // The limit lasts as long as this object lives. The inner braces end it, so the renderings
    // that follow use the pool again; alone is declared outside so that it outlives the scope.
    const base::WorkerLimit one(1);
    alone = c.render(rgba16, canvas);
  }
  EXPECT_EQ(pooled.to_interleaved(canvas), alone.to_interleaved(canvas));
  ASSERT_EQ(pooled.tiles().size(), alone.tiles().size());

  const auto px = c.render_rgba(canvas);
  std::vector<float> samples;
  for (const Rgba& p : px) {
    const auto v = p[3] > 0 ? ::ostrel::raster::from_rgba(rgba16, p) : std::vector<float>(4, 0.0f);
    samples.insert(samples.end(), v.begin(), v.end());
  }
  Surface want(rgba16);
  want.write_region(canvas, samples);
  EXPECT_EQ(pooled.to_interleaved(canvas), want.to_interleaved(canvas));
  // The canvas corners beyond the star hold nothing, so their tiles are not made.
  EXPECT_LT(pooled.tiles().size(), want.tiles().size());
  // content_bounds is empty for a tile whose bytes all equal the default, so each stored tile must
  // hold at least one differing sample.
  for (const auto& [at, tile] : pooled.tiles()) {
    EXPECT_TRUE(::ostrel::raster::Tile::content_bounds(*tile, pooled.default_bytes()))
        << at.tx << "," << at.ty;
  }
}

TEST(CompiledShape, BlackWithoutAlphaWritesNothing) {
  const Rect canvas{0, 0, 300, 300};
  const PixelFormat rgb8{ColorMode::Rgb, SampleType::U8, false};
  const Path p = path_of({box_subpath(10, 10, 200, 200)});
  // Without alpha, black has the same zero samples as a pixel that was never written, so no tile
  // is kept. A red of 0.5 differs, and the square up to 200 fits into one tile.
  EXPECT_TRUE(render_shape(shape_of(p, doc::Fill(rgb(0, 0, 0))), rgb8, canvas).tiles().empty());
  EXPECT_EQ(render_shape(shape_of(p, doc::Fill(rgb(0.5f, 0, 0))), rgb8, canvas).tiles().size(), 1u);
  // With alpha, black is something: the alpha sample says so.
  EXPECT_EQ(render_shape(shape_of(p, doc::Fill(rgb(0, 0, 0))), kRgba8, canvas).tiles().size(), 1u);
}

TEST(RenderBands, BandsFollowTileRowsAndPiecesLandInOrder) {
  const PixelFormat grey{ColorMode::Grayscale, SampleType::F32, false};
  Surface s(grey);
  std::mutex m;
  std::vector<Rect> seen;
  render_bands(s, {5, 100, 50, 700}, [&](const Rect& b) {
    {
      // The callback may run on several threads at once, so the shared list is guarded. The lock
      // is released before the pieces are built.
      std::lock_guard lock(m);
      seen.push_back(b);
    }
    // Two pieces over the same pixels: the later one must win.
    return std::vector<BandPiece>{{b, std::vector<float>(b.area(), 0.2f)},
                                  {b, std::vector<float>(b.area(), 0.8f)}};
  });
  // Bands can arrive in any order, so they are sorted before the comparison. They are cut at
  // multiples of 256 and not counted from the top of the rectangle, which leaves the first and
  // last short: 100 to 256 and 512 to 700.
  std::ranges::sort(seen, {}, &Rect::y0);
  EXPECT_EQ(seen, (std::vector<Rect>{{5, 100, 50, 256}, {5, 256, 50, 512}, {5, 512, 50, 700}}));
  EXPECT_EQ(samples_at(s, 5, 100)[0], 0.8f);
  EXPECT_EQ(samples_at(s, 49, 699)[0], 0.8f);
  EXPECT_EQ(samples_at(s, 49, 700)[0], 0.0f);

  bool called = false;
  // This rectangle has height but no width; the callback must not run at all.
  render_bands(s, {0, 0, 0, 10}, [&](const Rect&) {
    called = true;
    return std::vector<BandPiece>{};
  });
  EXPECT_FALSE(called);
}

TEST(RenderBands, ManyBatchesCoverEveryBand) {
  const PixelFormat grey{ColorMode::Grayscale, SampleType::F32, false};
  Surface s(grey);
  const Rect r{-3, -300, 4, 256 * 60};
  render_bands(s, r, [](const Rect& b) {
    // The value names the tile row, shifted up by 2. The right shift rounds down for negative
    // numbers, so y = −300 lies in row −2 and gives 0, while the last row, y = 15359, lies in 59
    // and gives 61.
    const auto band = static_cast<float>((b.y0 >> 8) + 2);
    return std::vector<BandPiece>{{b, std::vector<float>(b.area(), band)}};
  });
  // A step of 37 is well below the 256 rows of a full band, so each band is sampled several times
  // and at varying offsets.
  for (int y = r.y0; y < r.y1; y += 37)
    EXPECT_EQ(samples_at(s, 0, y)[0], static_cast<float>((y >> 8) + 2)) << y;
  EXPECT_EQ(samples_at(s, 3, r.y1 - 1)[0], 61.0f);
}

// Outside input reaches rendering unvalidated: whatever it holds, compiling and rendering must end.
TEST(CompiledShape, HostileInputRendersWithoutFault) {
  // Each knot gets two further points far away from its anchor, one shifted by 1e300, and the open
  // box adds a second component, so extreme and ordinary geometry meet in one path.
  auto knots_path = [](std::vector<std::pair<double, double>> pts, bool inverted = false) {
    Subpath sp;
    sp.closed = true;
    for (auto [x, y] : pts) sp.knots.push_back({{x, y}, {x + 3, y - 1e300}, {y, x}, false});
    return path_of({sp, box_subpath(5, 5, 60, 60, false, PathOp::Exclude)}, inverted);
  };
  doc::GradientFill wild;
  wild.stops = {{std::numeric_limits<float>::quiet_NaN(), rgb(1, 0, 0)}, {0.5f, rgb(0, kNaN, 0)}};
  wild.midpoints = {std::numeric_limits<float>::quiet_NaN()};
  wild.angle = std::numeric_limits<float>::infinity();
  wild.scale = -std::numeric_limits<float>::infinity();
  wild.dither = true;
  // Copies the NaN stop, the NaN midpoint and the dither, and replaces the infinities with huge
  // finite values. 3e38 is near the largest float, so even doubling it in float overflows to
  // infinity.
  doc::GradientFill reflected = wild;
  reflected.style = doc::GradientStyle::Reflected;
  reflected.angle = 1e30f;
  reflected.scale = 3e38f;
  reflected.offset = {1e30f, -1e30f};

  ShapeStroke dense = stroke_of(1e-3f, StrokeAlign::Outside);
  // Cutting dashes of 1e-9 one by one would never finish in practice: a single box side of 55
  // units holds 5.5e10 such lengths.
  dense.dashes = std::vector<float>(32, 1e-9f);
  dense.join = doc::vector::LineJoin::Round;
  dense.cap = doc::vector::LineCap::Round;
  ShapeStroke huge = stroke_of(3e38f, StrokeAlign::Inside);
  huge.miter_limit = std::numeric_limits<float>::quiet_NaN();
  huge.dash_offset = std::numeric_limits<float>::quiet_NaN();
  huge.join = doc::vector::LineJoin::Round;
  ShapeStroke many = stroke_of(2, StrokeAlign::Center);
  many.dashes = std::vector<float>(1000, 0.5f);
  many.cap = doc::vector::LineCap::Square;

  const std::vector<std::pair<double, double>> nasty{
      {kNaN, 0}, {kInf, 10}, {1e300, -1e300}, {-kInf, kNaN}, {40, 40}};
  // These are finite, so a NaN or infinity check lets them through, yet they lie far beyond what a
  // 32-bit pixel index can hold.
  const std::vector<std::pair<double, double>> far{{-1e15, -1e15}, {1e15, 3}, {2e15, 1e15}, {50, 250}};
  const std::vector<ShapeLayer> shapes{
      shape_of(knots_path(nasty), doc::Fill(wild), dense),
      shape_of(knots_path(far, true), doc::Fill(reflected), huge),
      shape_of(knots_path(far), doc::Fill(wild), many),
      shape_of(shapes::polygon(100, {-1e9, -1e9, 2e9, 2e9}, 0.01), doc::Fill(reflected), huge),
      shape_of(shapes::rounded_rect({kNaN, 0, kInf, 10}, {kInf, 1, 2, kNaN}), doc::Fill(wild), dense),
      shape_of(shapes::line({0, 0}, {1e300, 1e300}, 1e300), doc::Fill(rgb(kNaN, 1, 0, kNaN)), many),
  };
  const Rect canvas{-20, -20, 300, 300};
  // Pixel values are not compared, as there is no meaningful picture to expect. Reaching the end
  // is the main check, along with results that keep the size of the requested rectangle, 17 · 9 =
  // 153 pixels here.
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const CompiledShape c(shapes[i], canvas, 0.01);
    const Surface out = c.render(kRgba8, canvas);
    EXPECT_EQ(c.render_rgba({0, 0, 17, 9}).size(), 17u * 9u) << i;
    (void)out.content_bounds();
    // The same paths also go through the mask renderer, with a NaN density; 40 · 40 = 1600 values
    // must still come back.
    doc::vector::VectorMask mask;
    mask.path = shapes[i].path;
    mask.density = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(vector_mask_values(mask, {0, 0, 40, 40}).size(), 1600u) << i;
  }
}

}  // namespace
}  // namespace ostrel::vector
