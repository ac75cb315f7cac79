#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "ostrel/vector/pattern.hpp"
#include "ostrel/vector/render.hpp"

namespace ostrel::vector {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using doc::vector::Knot;
using doc::vector::ShapeLayer;
using doc::vector::ShapeStroke;
using doc::vector::Subpath;
using geom::Rect;

constexpr std::uint32_t kW = 3, kH = 2;

// Six distinct opaque colours, row-major: each tiling error shows as a wrong colour.
std::array<float, 4> texel(std::uint32_t col, std::uint32_t row) {
  const float i = static_cast<float>(row * kW + col);
  return {i / 5.0f, 1.0f - i / 5.0f, (i == 2 || i == 3) ? 1.0f : 0.0f, 1.0f};
}

// Fifths of the range are whole 8-bit levels: the 8-bit documents below take the pattern as it is.
std::vector<doc::Pattern> patterns() {
  ::ostrel::raster::Surface s(PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  std::vector<float> v;
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const auto t = texel(x, y);
      v.insert(v.end(), t.begin(), t.end());
    }
  }
  s.write_region({0, 0, kW, kH}, v);
  std::vector<doc::Pattern> out;
  out.emplace_back("Six", std::move(s), kW, kH);
  return out;
}

ShapeLayer box_shape(double x0, double y0, double x1, double y1) {
  ShapeLayer shape;
  Subpath sp;
  sp.closed = true;
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) sp.knots.push_back(Knot::corner({x, y}));
  shape.path.subpaths.push_back(sp);
  return shape;
}

std::int64_t mod(std::int64_t a, std::int64_t m) {
  return ((a % m) + m) % m;
}

// At scale 1 every pixel centre falls on a texel centre, so the pattern repeats texel for texel:
// pixel (x, y) shows texel ((x − ox) mod w, (y − oy) mod h) for the tile origin (ox, oy), and a
// quarter turn counter-clockwise reads the tile's columns down the canvas.
TEST(PatternPaint, ShapesTileThePatternFromTheirCorner) {
  const auto list = patterns();
  const pattern::PreparedPatterns prepared(list, color::SampleSpace());
  const Rect canvas{0, 0, 40, 30};
  struct Case {
    const char* what;
    doc::PatternFill fill;
    std::int64_t ox, oy;
    bool quarter_turn;
  };
  const Case cases[] = {
      {"linked: from the shape's corner", {"Six", 1.0f, "", 0.0f, true, {0, 0}}, 5, 7, false},
      {"linked with a phase", {"Six", 1.0f, "", 0.0f, true, {2, 1}}, 7, 8, false},
      {"unlinked: from the canvas origin plus phase", {"Six", 1.0f, "", 0.0f, false, {1, 0}}, 1, 0, false},
      {"found by id before name", {"none", 1.0f, list[0].id, 0.0f, true, {0, 0}}, 5, 7, false},
      {"a quarter turn", {"Six", 1.0f, "", 90.0f, true, {0, 0}}, 5, 7, true},
  };
  for (const Case& c : cases) {
    ShapeLayer shape = box_shape(5.3, 7.6, 31, 22);
    shape.fill = doc::Fill(c.fill);
    const CompiledShape compiled(shape, canvas, 0.01, &prepared);
    const auto rgba = compiled.render_rgba(canvas);
    for (std::int32_t y = 8; y < 22; ++y) {
      for (std::int32_t x = 6; x < 31; ++x) {
        const std::int64_t dx = x - c.ox, dy = y - c.oy;
        const auto want = c.quarter_turn ? texel(static_cast<std::uint32_t>(mod(-dy - 1, kW)),
                                                 static_cast<std::uint32_t>(mod(dx, kH)))
                                         : texel(static_cast<std::uint32_t>(mod(dx, kW)),
                                                 static_cast<std::uint32_t>(mod(dy, kH)));
        const auto got = rgba[static_cast<std::size_t>(y * 40 + x)];
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 1e-5) << c.what << " at " << x << "," << y;
      }
    }
    // The partly covered edge keeps the pattern's colour and takes the coverage as alpha.
    EXPECT_NEAR(rgba[7 * 40 + 10][3], 0.4f, 1e-4) << c.what;
    EXPECT_EQ(rgba[0][3], 0.0f) << c.what;
  }
}

TEST(PatternPaint, StrokesTileTooAndMissingPatternsPaintNothing) {
  const auto list = patterns();
  const pattern::PreparedPatterns prepared(list, color::SampleSpace());
  const Rect canvas{0, 0, 40, 30};
  ShapeLayer shape = box_shape(10, 10, 30, 20);
  ShapeStroke stroke;
  stroke.width = 6;
  stroke.paint = doc::Fill(doc::PatternFill{"six"});  // by display name, any letter case
  shape.stroke = stroke;
  const auto rgba = CompiledShape(shape, canvas, 0.01, &prepared).render_rgba(canvas);
  // The tile starts at the path's corner (10, 10), not at the stroke's outer edge.
  for (std::int32_t x = 8; x < 32; ++x) {
    const auto want = texel(static_cast<std::uint32_t>(mod(x - 10, kW)), static_cast<std::uint32_t>(mod(9 - 10, kH)));
    const auto got = rgba[static_cast<std::size_t>(9 * 40 + x)];
    for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 1e-5) << x;
  }

  shape.stroke->paint = doc::Fill(doc::PatternFill{"Unknown"});
  const auto none = CompiledShape(shape, canvas, 0.01, &prepared).render_rgba(canvas);
  EXPECT_TRUE(std::ranges::all_of(none, [](const auto& p) { return p[3] == 0; }));
  shape.stroke->paint = doc::Fill(doc::PatternFill{"Six"});
  const auto unprepared = CompiledShape(shape, canvas, 0.01).render_rgba(canvas);
  EXPECT_TRUE(std::ranges::all_of(unprepared, [](const auto& p) { return p[3] == 0; }));

  // Into a grey surface, the tile is reduced to grey like the document's other pattern paints: the
  // grey the document's grey conversion gives the texel.
  const color::SampleSpace grey_document(color::ColorMode::Grayscale, color::SampleType::U8, nullptr);
  const pattern::PreparedPatterns grey(list, grey_document);
  const auto surface =
      render_shape(shape, PixelFormat{ColorMode::Grayscale, SampleType::F32, true}, canvas, &grey);
  const auto px = surface.read_region({10, 9, 11, 10});
  const auto t = texel(0, 1);
  const auto conversion =
      color::SampleCarry::make(color::SampleSpace(ColorMode::Rgb, SampleType::U8, nullptr), grey_document);
  ASSERT_TRUE(conversion);
  float want[2] = {};
  conversion->run(t.data(), 4, want, 2, 1);
  EXPECT_NEAR(px[0], want[0], 1e-5);
  EXPECT_EQ(px[1], 1.0f);
}

}  // namespace
}  // namespace ostrel::vector
