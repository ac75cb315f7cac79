/*
 * Checks how a layer mask turns stored gray samples into coverage, read one pixel at a time with
 * value() or by rectangle with values_into(). A case starts from a mask that reveals or hides
 * everywhere, writes single samples through paint(), then sets enabled, density or feather and
 * compares what the reads return. Pixels that were never written have no tile and read the
 * surface's default bytes, so most expected values mix painted samples with that default. The last
 * case checks that copied masks share tiles until one of them is written.
 */
#include "ostrel/doc/layer_mask.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace ostrel::doc {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;

void paint(LayerMask& m, std::int32_t x, std::int32_t y, float v) {
  const float values[] = {v};
  m.surface.write_pixel(x, y, values);
}

TEST(CoreLayerMask, ConstructorsRevealOrHideEverywhere) {
  const LayerMask reveal = LayerMask::reveal_all();
  const LayerMask hide = LayerMask::hide_all();
  for (const LayerMask* m : {&reveal, &hide}) {
    EXPECT_EQ(m->surface.format(), (PixelFormat{ColorMode::Grayscale, SampleType::U8, false}));
    EXPECT_TRUE(m->surface.tiles().empty());
    EXPECT_TRUE(m->enabled);
    EXPECT_TRUE(m->linked);
    EXPECT_EQ(m->density, 1.0f);
    EXPECT_EQ(m->feather, 0.0f);
  }
  EXPECT_EQ(reveal.surface.default_bytes()[0], 255);
  EXPECT_EQ(hide.surface.default_bytes()[0], 0);
  // No tile exists here, so the default has to answer for negative and extreme coordinates as
  // well.
  const std::pair<std::int32_t, std::int32_t> points[] = {{0, 0}, {-1, -1}, {-70000, 3}, {INT_MAX, INT_MIN}};
  for (auto [x, y] : points) {
    EXPECT_EQ(reveal.value(x, y), 1.0f);
    EXPECT_EQ(hide.value(x, y), 0.0f);
  }
  // The vector starts with three stale values and the rectangle holds 2 x 2 pixels, so the call
  // must replace and resize the contents, not append to them.
  std::vector<float> out{7, 7, 7};
  hide.values_into({-300, -2, -298, 0}, out);
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));
}

TEST(CoreLayerMask, DensityScalesTheMask) {
  struct Case {
    float density;
    float sample;
    float want;       // value()
    float want_rect;  // values_into(), which leaves the samples alone from density 1 up
  };
  // The formula is 1 - density * (1 - sample): density 0.25 over sample 0 gives 0.75, and density
  // 2 gives 1 - 2 * 1 = -1. The numbers are exact in binary, which lets the test compare floats
  // with ==.
  const Case cases[] = {
      {1.0f, 0.0f, 0.0f, 0.0f},  {0.25f, 0.0f, 0.75f, 0.75f}, {0.0f, 0.0f, 1.0f, 1.0f},
      {0.5f, 0.0f, 0.5f, 0.5f},  {0.5f, 1.0f, 1.0f, 1.0f},    {1.0f, 1.0f, 1.0f, 1.0f},
      {2.0f, 0.0f, -1.0f, 0.0f},  // used as stored by the formula
  };
  for (const auto& c : cases) {
    LayerMask m = LayerMask::reveal_all();
    m.density = c.density;
    paint(m, 3, 4, c.sample);
    EXPECT_EQ(m.value(3, 4), c.want) << c.density << " " << c.sample;
    std::vector<float> out;
    m.values_into({3, 4, 4, 5}, out);
    EXPECT_EQ(out, std::vector<float>{c.want_rect}) << c.density << " " << c.sample;
  }
}

TEST(CoreLayerMask, NegativeCoordinatesUseNegativeTiles) {
  LayerMask m = LayerMask::reveal_all();
  // Tiles are 256 pixels wide, so -1 must round down to tile -1 and land on in-tile index 255.
  // Division that truncates toward zero would pick tile 0 instead.
  paint(m, -1, -1, 0.0f);
  ASSERT_EQ(m.surface.tiles().size(), 1u);
  EXPECT_EQ(m.surface.tiles().begin()->first, (geom::TileCoord{-1, -1}));
  // In-tile column and row 255 of tile (-1, -1).
  EXPECT_EQ(m.surface.tiles().begin()->second->data[255 * 256 + 255], 0);
  EXPECT_EQ(m.value(-1, -1), 0.0f);
  // The neighbour lies in the same tile and keeps the default copied into it. The next two points
  // fall in tiles 0 and -2, which do not exist.
  EXPECT_EQ(m.value(-2, -1), 1.0f);
  EXPECT_EQ(m.value(255, 255), 1.0f);
  EXPECT_EQ(m.value(-257, -257), 1.0f);

  std::vector<float> out;
  // Right and bottom edges are exclusive: columns -2 to 0, rows -2 and -1, stored row by row.
  // Pixel (-1, -1) is therefore at index 1 * 3 + 1 = 4, and the rectangle crosses from tile column
  // -1 to 0.
  m.values_into({-2, -2, 1, 0}, out);
  EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 1, 0, 1}));
}

TEST(CoreLayerMask, DisabledMaskReadsOneWhateverItHolds) {
  LayerMask m = LayerMask::hide_all();
  m.enabled = false;
  m.density = 0.5f;
  paint(m, 0, 0, 0.25f);
  EXPECT_EQ(m.value(0, 0), 1.0f);
  EXPECT_EQ(m.value(-9, 9), 1.0f);
  std::vector<float> out;
  m.values_into({0, 0, 3, 2}, out);
  EXPECT_EQ(out, std::vector<float>(6, 1.0f));
  // A rectangle of zero width must still clear the six values left by the call before.
  m.values_into({5, 0, 5, 2}, out);
  EXPECT_TRUE(out.empty());
}

TEST(CoreLayerMask, EmptyRectanglesGiveNoValues) {
  const LayerMask m = LayerMask::reveal_all();
  std::vector<float> out{1, 2, 3};
  // Inverted rectangles count as empty. In the last one INT_MIN - INT_MAX does not fit in 32 bits,
  // so a width computed in int would overflow.
  for (geom::Rect r : {geom::Rect{0, 0, 0, 5}, geom::Rect{4, 0, 2, 5}, geom::Rect{0, 3, 5, 1},
                       geom::Rect{INT_MAX, INT_MAX, INT_MIN, INT_MIN}}) {
    out = {1, 2, 3};
    m.values_into(r, out);
    EXPECT_TRUE(out.empty());
  }
}

TEST(CoreLayerMask, SurfaceWithAlphaYieldsItsFirstSample) {
  LayerMask m;
  m.surface = raster::Surface(PixelFormat{ColorMode::Grayscale, SampleType::U16, true});
  const float a[] = {0.2f, 1.0f}, b[] = {1.0f, 0.0f};
  m.surface.write_pixel(0, 0, a);
  m.surface.write_pixel(1, 0, b);
  std::vector<float> out;
  m.values_into({0, 0, 3, 1}, out);
  // 0.2 * 65535 is 13107. Alpha is not multiplied in: the second pixel has alpha 0 and still reads
  // 1, and the unwritten third one reads 0.
  const float want0 = static_cast<float>(13107) / 65535.0f;  // 0.2 stored in 16 bits
  EXPECT_EQ(out, (std::vector<float>{want0, 1.0f, 0.0f}));
  // The single-pixel read always goes through the formula, which rounds at density 1.
  EXPECT_EQ(m.value(0, 0), 1.0f - 1.0f * (1.0f - want0));
  EXPECT_EQ(m.value(1, 0), 1.0f);
  m.density = 0.5f;
  m.values_into({0, 0, 2, 1}, out);
  EXPECT_EQ(out, (std::vector<float>{1.0f - 0.5f * (1.0f - want0), 1.0f}));
}

TEST(CoreLayerMask, FeatherDoesNotChangeTheReads) {
  LayerMask sharp = LayerMask::reveal_all();
  paint(sharp, 10, 10, 0.0f);
  LayerMask soft = sharp;
  soft.feather = 20;
  std::vector<float> a, b;
  // A blur of 20 would spread the single dark pixel over its neighbours; equal results show that
  // the reads ignore the stored feather.
  sharp.values_into({0, 0, 20, 20}, a);
  soft.values_into({0, 0, 20, 20}, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(soft.value(10, 10), 0.0f);
  EXPECT_EQ(soft.value(11, 10), 1.0f);
}

TEST(CoreLayerMask, CopiesShareTilesUntilWritten) {
  LayerMask a = LayerMask::reveal_all();
  paint(a, 0, 0, 0.0f);
  LayerMask b = a;
  // The map's values are pointers, so equality here means the very same tile, not just equal
  // samples.
  EXPECT_EQ(a.surface.tiles().begin()->second, b.surface.tiles().begin()->second);
  EXPECT_EQ(a, b);
  // This write has to give b its own tile first, or the value of a would change with it.
  paint(b, 0, 0, 1.0f);
  EXPECT_EQ(a.value(0, 0), 0.0f);
  EXPECT_EQ(b.value(0, 0), 1.0f);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ostrel::doc
