#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ostrel/algo/modes/bitmap.hpp"
#include "ostrel/algo/modes/ink_planes.hpp"

namespace ostrel::algo {
namespace {

using bitmap::HalftoneShape;
using bitmap::Method;
using bitmap::Settings;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using geom::Rect;
using raster::Surface;

double white_share(const std::vector<float>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

bool only_levels(const std::vector<float>& v) {
  return std::ranges::all_of(v, [](float x) { return x == 0.0f || x == 1.0f; });
}

TEST(Bitmap, ThresholdSplitsAtOneHalf) {
  std::vector<float> v = {0.5f, std::nextafter(0.5f, 0.0f), 0.0f, 1.0f, 0.75f};
  bitmap::to_bitmap(v, 5, {Method::Threshold});
  EXPECT_EQ(v, (std::vector<float>{1, 0, 0, 1, 1}));
}

TEST(Bitmap, PatternFollowsTheBayerMatrix) {
  // The first matrix row is 0 32 8 40 2 34 10 42: a value of 33/64 passes 0, 32, 8, 2 and 10 but
  // not 40, 34 or 42 (it must exceed (m + 0.5) / 64).
  std::vector<float> v(8, 33.0f / 64.0f);
  bitmap::to_bitmap(v, 8, {Method::Pattern});
  EXPECT_EQ(v, (std::vector<float>{1, 1, 1, 0, 1, 0, 1, 0}));
  std::vector<float> half(64 * 64, 0.5f);
  bitmap::to_bitmap(half, 64, {Method::Pattern});
  EXPECT_DOUBLE_EQ(white_share(half), 0.5);
}

TEST(Bitmap, EveryMethodKeepsTheMeanOfAFlatGrey) {
  struct Case {
    Settings settings;
    double tolerance;
  };
  const Case cases[] = {
      {{Method::Diffusion}, 0.01},
      {{Method::Pattern}, 0.02},
      {{Method::Halftone, HalftoneShape::Round, 8.0f, 45.0f}, 0.07},
      {{Method::Halftone, HalftoneShape::Ellipse, 8.0f, 15.0f}, 0.07},
      {{Method::Halftone, HalftoneShape::Line, 8.0f, 30.0f}, 0.07},
      {{Method::Halftone, HalftoneShape::Square, 6.0f, -30.0f}, 0.07},
      {{Method::Halftone, HalftoneShape::Diamond, 8.0f, 180.0f}, 0.07},
      {{Method::Halftone, HalftoneShape::Cross, 8.0f, 45.0f}, 0.07},
  };
  for (const Case& c : cases) {
    for (const float grey : {0.0f, 0.25f, 0.6f, 1.0f}) {
      std::vector<float> v(128 * 128, grey);
      bitmap::to_bitmap(v, 128, c.settings);
      SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(c.settings.method) << " shape "
                                      << static_cast<int>(c.settings.shape) << " grey " << grey);
      EXPECT_TRUE(only_levels(v));
      // A halftone spot above every sampled value of its cell stays black even in white.
      const bool screened = c.settings.method == Method::Halftone;
      EXPECT_NEAR(white_share(v), grey, screened && grey == 1.0f ? 0.1 : c.tolerance);
    }
  }
}

TEST(Bitmap, HalftoneDotGrowsFromTheCellCentre) {
  // On an unrotated screen of 16-pixel cells a light grey leaves only the cell centre black.
  std::vector<float> v(32 * 32, 0.9f);
  bitmap::to_bitmap(v, 32, {Method::Halftone, HalftoneShape::Round, 16.0f, 0.0f});
  EXPECT_EQ(v[8 * 32 + 8], 0.0f);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[15 * 32 + 15], 1.0f);
}

TEST(Bitmap, ScreensAndDiffusionEdgeCases) {
  // Line screen at 0 degrees: rows alike in a period of 8, every column of a row the same.
  std::vector<float> v(24 * 24, 0.4f);
  bitmap::to_bitmap(v, 24, {Method::Halftone, HalftoneShape::Line, 8.0f, 0.0f});
  for (std::size_t y = 0; y < 24; ++y)
    for (std::size_t x = 0; x < 24; ++x) {
      EXPECT_EQ(v[y * 24 + x], v[y * 24]) << x << "," << y;
      EXPECT_EQ(v[y * 24 + x], v[(y % 8) * 24]) << x << "," << y;
    }
  EXPECT_NEAR(white_share(v), 0.4, 0.13);
  // Black stays black: no threshold lies below 0.
  std::vector<float> black(64, 0.0f);
  bitmap::to_bitmap(black, 8, {Method::Halftone, HalftoneShape::Diamond, 4.0f, 30.0f});
  EXPECT_EQ(black, std::vector<float>(64, 0.0f));
  // A cell below 2, or NaN, is a cell of 2.
  std::vector<float> tiny(64, 0.5f), two(64, 0.5f), nan(64, 0.5f);
  bitmap::to_bitmap(tiny, 8, {Method::Halftone, HalftoneShape::Round, 0.5f, 10.0f});
  bitmap::to_bitmap(two, 8, {Method::Halftone, HalftoneShape::Round, 2.0f, 10.0f});
  bitmap::to_bitmap(nan, 8, {Method::Halftone, HalftoneShape::Round, NAN, 10.0f});
  EXPECT_EQ(tiny, two);
  EXPECT_EQ(nan, two);
  // Diffusion of a flat 0.5: white first, and its error of -0.5 darkens the next one to black.
  std::vector<float> half(4 * 2, 0.5f);
  bitmap::to_bitmap(half, 4, {Method::Diffusion});
  EXPECT_EQ(half[0], 1.0f);
  EXPECT_EQ(half[1], 0.0f);
  // Threshold needs no width.
  std::vector<float> flat = {0.5f, 0.2f};
  bitmap::to_bitmap(flat, 0, {Method::Threshold});
  EXPECT_EQ(flat, (std::vector<float>{1, 0}));
}

TEST(Bitmap, ShapeWordsAreExact) {
  EXPECT_EQ(bitmap::shape_from_id("diamond"), HalftoneShape::Diamond);
  EXPECT_EQ(bitmap::shape_from_id("Round"), std::nullopt);
  EXPECT_EQ(bitmap::shape_from_id(""), std::nullopt);
}

// A grey ramp surface (F32) of w × h with a few darker stripes.
Surface ramp(std::int32_t w, std::int32_t h) {
  Surface s(PixelFormat{ColorMode::Grayscale, SampleType::F32, false});
  std::vector<float> values(static_cast<std::size_t>(w) * h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      values[static_cast<std::size_t>(y) * w + x] = static_cast<float>(x) / w * ((y / 9) % 2 ? 0.7f : 1.0f);
  s.write_region(Rect{0, 0, w, h}, values);
  return s;
}

TEST(BitmapReducer, BandsGiveWhatTheWholeImageGives) {
  // Odd sizes so that the canvas ends inside tiles, and bands of one tile row each.
  const std::int32_t w = 300, h = 530;
  const Surface grey = ramp(w, h);
  for (const Settings settings : {Settings{Method::Diffusion}, Settings{Method::Halftone, HalftoneShape::Round, 5.0f, 30.0f},
                                  Settings{Method::Pattern}, Settings{Method::Threshold}}) {
    std::vector<float> expected = grey.read_region(Rect{0, 0, w, h});
    bitmap::to_bitmap(expected, static_cast<std::size_t>(w), settings);

    Surface out(PixelFormat{ColorMode::Grayscale, SampleType::U8, true});
    ink_planes::BitmapReducer reducer(settings, static_cast<std::size_t>(w));
    for (std::int32_t y = 0; y < h; y += 256) ASSERT_TRUE(reducer.reduce(grey, Rect{0, y, w, std::min(h, y + 256)}, out));
    const std::vector<float> got = out.read_region(Rect{0, 0, w, h});
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      mismatches += got[2 * i] != expected[i];
      ASSERT_EQ(got[2 * i + 1], 1.0f);
    }
    EXPECT_EQ(mismatches, 0u) << "method " << static_cast<int>(settings.method);
    // Nothing outside the canvas.
    EXPECT_EQ(out.read_region(Rect{w, 0, w + 1, 1})[1], 0.0f);
  }
}

TEST(InkPlanes, CurveIsPiecewiseLinear) {
  using ink_planes::apply_curve;
  using ink_planes::CurvePoint;
  const std::vector<CurvePoint> c = {{0.2f, 0.1f}, {0.6f, 0.9f}, {0.8f, 0.5f}};
  EXPECT_FLOAT_EQ(apply_curve(c, 0.0f), 0.1f);
  EXPECT_FLOAT_EQ(apply_curve(c, 0.4f), 0.5f);
  EXPECT_FLOAT_EQ(apply_curve(c, 0.7f), 0.7f);
  EXPECT_FLOAT_EQ(apply_curve(c, 1.0f), 0.5f);
  EXPECT_FLOAT_EQ(apply_curve({}, 0.3f), 0.3f);
  const std::vector<CurvePoint> one = {{0.5f, 0.25f}};
  EXPECT_FLOAT_EQ(apply_curve(one, 0.9f), 0.25f);
}

TEST(InkPlanes, PlanesTakeTheirSampleOverPaper) {
  // 8-bit CMYK with alpha; the second tile column is left empty.
  Surface src(PixelFormat{ColorMode::Cmyk, SampleType::U8, true});
  const Rect area{0, 0, 300, 2};
  src.write_region(Rect{0, 0, 2, 1}, std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f,  //
                                                        0.8f, 0.0f, 0.0f, 1.0f, 0.25f});
  auto positions = raster::tile_driver::positions(area);
  ASSERT_TRUE(positions);
  const std::vector<float> paper = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::vector<ink_planes::CurvePoint> curve = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}};
  struct Case {
    ink_planes::Plane plane;
    SampleType depth;
    float first, second;
  };
  const Case cases[] = {
      {{0, ink_planes::Take::Keep, {}}, SampleType::U8, 0.2f, 0.2f},  // 0.8 ink at alpha 0.25 over paper
      {{3, ink_planes::Take::Keep, {}}, SampleType::U16, 0.8f, 0.25f},
      {{1, ink_planes::Take::Invert, {}}, SampleType::F32, 0.6f, 1.0f},
      {{2, ink_planes::Take::Curve, curve}, SampleType::U8, 0.8f, 1.0f},
  };
  for (const Case& c : cases) {
    Surface plane(PixelFormat{ColorMode::Grayscale, c.depth, false});
    ASSERT_TRUE(ink_planes::extract(src, paper, c.plane, *positions, plane));
    const std::vector<float> got = plane.read_region(Rect{0, 0, 2, 1});
    // The source is 8-bit: its alpha of 0.25 is stored as 64 / 255.
    const float step = 1.0f / 255 + (c.depth == SampleType::U8 ? 1.0f / 255 : 1e-6f);
    EXPECT_NEAR(got[0], c.first, step);
    EXPECT_NEAR(got[1], c.second, step);
    // Kept ink gives nothing outside the stored pixels: no tile is kept there.
    if (c.plane.take == ink_planes::Take::Keep) { EXPECT_EQ(plane.tiles().size(), 1u); }
  }
}

}  // namespace
}  // namespace ostrel::algo
