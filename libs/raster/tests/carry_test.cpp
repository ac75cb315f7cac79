#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/raster/carry.hpp"
#include "test_support.hpp"

namespace ostrel::raster {
namespace {

using namespace testing;

// A surface carried into linear light: every stored pixel and the default pixel decoded, tiles
// that several positions shared still shared, alpha untouched, and back at 8 bits the same levels.
TEST(CarrySurface, EveryPixelOnceAndSharingKept) {
  const color::SampleSpace eight(ColorMode::Rgb, SampleType::U8, nullptr);
  const color::SampleSpace deep = eight.at_depth(SampleType::F32);
  Surface s = Surface::with_default(RGBA8, Floats{128 / 255.0f, 0, 1, 0});
  s.fill_rect(Rect{0, 0, 256, 256}, Floats{64 / 255.0f, 128 / 255.0f, 192 / 255.0f, 1});
  s.write_pixel(300, 10, Floats{1, 0.5f, 0, 0.5f});
  // The same tile at a second position.
  std::vector<TileEntry> taken = s.take_tiles(Rect{0, 0, 256, 256});
  ASSERT_EQ(taken.size(), 1u);
  const std::shared_ptr<Tile> shared = taken.front().second;
  s.put_tiles(TileEntry{TileCoord{0, 0}, shared});
  s.put_tiles(TileEntry{TileCoord{0, 2}, shared});

  auto into = color::SampleCarry::make(eight, deep);
  ASSERT_TRUE(into);
  auto linear = carry_surface(s, *into, RGBA_F32);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->format(), RGBA_F32);
  EXPECT_NEAR(linear->default_pixel()[0], 0.21586f, 2e-5f);
  EXPECT_EQ(linear->default_pixel()[3], 0.0f);
  Floats px(4);
  linear->read_pixel(300, 10, px);
  EXPECT_NEAR(px[1], 0.21586f, 2e-5f);
  EXPECT_EQ(px[3], 128 / 255.0f);
  const auto& tiles = linear->tiles();
  EXPECT_EQ(tiles.size(), s.tiles().size());
  EXPECT_EQ(tiles.at(TileCoord{0, 0}).get(), tiles.at(TileCoord{0, 2}).get());

  auto out = color::SampleCarry::make(deep, eight);
  auto back = carry_surface(*linear, *out, RGBA8);
  ASSERT_TRUE(back);
  for (const auto& [x, y] : {std::pair{5, 5}, std::pair{300, 10}, std::pair{5, 600}, std::pair{-40, -3}}) {
    Floats a(4), b(4);
    s.read_pixel(x, y, a);
    back->read_pixel(x, y, b);
    EXPECT_EQ(a, b) << x << "," << y;
  }

  // A surface of another mode than the carry takes (a mask) changes depth alone.
  Surface mask = Surface::with_default(GRAY8, Floats{128 / 255.0f});
  auto plain = carry_surface(mask, *into, PixelFormat{ColorMode::Grayscale, SampleType::F32, false});
  ASSERT_TRUE(plain);
  EXPECT_FLOAT_EQ(plain->default_pixel()[0], 128 / 255.0f);
}

}  // namespace
}  // namespace ostrel::raster
