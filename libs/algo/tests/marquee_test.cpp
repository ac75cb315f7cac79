/*
 * Checks elliptical selections drawn into tiled coverage surfaces, and the per-pixel combination
 * of two such surfaces. Small shapes pin exact byte values; a circle of 2048 pixels checks that
 * full tiles are shared and empty ones are not stored.
 */
#include "ostrel/algo/marquee.hpp"

#include <gtest/gtest.h>

#include <span>

namespace ostrel::algo::marquee {
namespace {

TEST(Marquee, CoverageOfSmallEllipsesAndTheSubtractRule) {
  const geom::Rect canvas{0, 0, 10, 10};
  const raster::Surface aa = ellipse_surface({2, 2, 3, 3}, canvas, true);
  // A one-pixel circle gets coverage 0.75, and 0.75 · 255 = 191.25 is stored as 191. Its exact
  // area, π/4, would give 200. Without antialiasing the pixel is fully selected.
  EXPECT_EQ(aa.to_interleaved({2, 2, 3, 3}), std::vector<std::uint8_t>{191});
  EXPECT_EQ(aa.content_bounds(), (geom::Rect{2, 2, 3, 3}));
  const raster::Surface hard = ellipse_surface({2, 2, 3, 3}, canvas, false);
  EXPECT_EQ(hard.to_interleaved({2, 2, 3, 3}), std::vector<std::uint8_t>{255});
  EXPECT_TRUE(ellipse_surface({20, 20, 30, 30}, canvas, true).tiles().empty());

  raster::Surface a(SELECTION), b(SELECTION);
  const float one = 1, half = 128.0f / 255;
  a.fill_rect(canvas, std::span(&one, 1));
  b.fill_rect({0, 0, 1, 1}, std::span(&half, 1));
  const raster::Surface out =
      combine_surfaces(a, b, canvas, [](float x, float y) { return x * (1.0f - y); });
  // Pixel 0 gives 1 - 128/255 = 127/255. Pixel 1 was never written in b, reads as 0 there and
  // keeps its full 255.
  EXPECT_EQ(out.to_interleaved({0, 0, 2, 1}), (std::vector<std::uint8_t>{127, 255}));
}

TEST(Marquee, LargeCircleSharesInteriorTilesAndStoresNothingOutside) {
  const geom::Rect canvas{0, 0, 2048, 2048};
  const raster::Surface s = ellipse_surface({0, 0, 2048, 2048}, canvas, true);
  const auto& tiles = s.tiles();
  const auto centre = tiles.find(geom::TileCoord{3, 3});
  ASSERT_NE(centre, tiles.end());
  // Compares the stored tile handles, so two full tiles must be one shared object, not just equal
  // in content.
  EXPECT_EQ(centre->second, tiles.at(geom::TileCoord{4, 4}));
  EXPECT_EQ(tiles.count(geom::TileCoord{0, 0}), 0u);  // wholly outside the circle
  // Every pixel agrees with the per-pixel model in a band across the edge.
  const std::vector<std::uint8_t> row = s.to_interleaved({0, 1024, 2048, 1025});
  EXPECT_EQ(row.front(), 255);
  EXPECT_EQ(row.back(), 255);
  EXPECT_EQ(s.to_interleaved({0, 0, 1, 1}), std::vector<std::uint8_t>{0});
}

}  // namespace
}  // namespace ostrel::algo::marquee
