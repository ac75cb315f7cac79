/*
 * Feeds a CoverageMap rectangles of a few known values and checks the coverage, tiles, bounds,
 * colours and edges it then holds. Each accumulated value closes a share of the gap between the
 * stored coverage and the dab's opacity, so the order of dabs matters and results are compared
 * after given sequences. Colour is stored multiplied by coverage, which is why the checks divide
 * by coverage before comparing.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "ostrel/paint/coverage.hpp"

namespace ostrel::paint {
namespace {

// One 1 × 1 dab of `value` at (x, y).
void dab(CoverageMap& map, std::int32_t x, std::int32_t y, float value, float opacity,
         std::optional<std::span<const float>> color = std::nullopt) {
  const float v[1] = {value};
  map.accumulate({x, y, x + 1, y + 1}, v, color, std::nullopt, opacity);
}

TEST(CoverageMap, BuildsTowardsTheDabOpacityAndNeverPastIt) {
  struct Case {
    float opacity;
    std::array<float, 4> expected;
  };
  // With opacity 0.6 and value 0.5, each dab halves the gap to 0.6: 0.3, then 0.3 + 0.5 × 0.3 =
  // 0.45, then 0.525, then 0.5625.
  for (const Case& c :
       {Case{1.0f, {0.5f, 0.75f, 0.875f, 0.9375f}}, Case{0.6f, {0.3f, 0.45f, 0.525f, 0.5625f}}}) {
    CoverageMap map;
    for (float want : c.expected) {
      dab(map, 3, 4, 0.5f, c.opacity);
      EXPECT_FLOAT_EQ(map.coverage_at(3, 4), want) << c.opacity;
    }
    // Forty more dabs bring the sum so near its limit that a rounding error upwards would show as
    // coverage above the opacity.
    for (int i = 0; i < 40; ++i) dab(map, 3, 4, 0.5f, c.opacity);
    EXPECT_LE(map.coverage_at(3, 4), c.opacity);
  }
  CoverageMap map;
  dab(map, 0, 0, 1.0f, 0.6f);
  dab(map, 0, 0, 1.0f, 0.3f);  // a weaker dab never lowers what is there
  EXPECT_FLOAT_EQ(map.coverage_at(0, 0), 0.6f);
}

TEST(CoverageMap, StoresOnlyTilesADabReallyReaches) {
  CoverageMap map;
  // 200 × 10 rectangle from x = -70 whose only non-zero value is at (-65, 3): one tile, column -2.
  const geom::Rect rect{-70, 0, 130, 10};
  std::vector<float> values(rect.area(), 0.0f);
  // Row 3, column 5 of a 200-wide list, so x = -70 + 5 = -65. Tiles are 64 wide and -65 / 64 must
  // round down to -2; rounding towards zero would give -1.
  values[3 * 200 + 5] = 0.25f;
  map.accumulate(rect, values, std::nullopt, std::nullopt, 1.0f);
  ASSERT_EQ(map.tiles().size(), 1u);
  EXPECT_EQ(map.tiles().begin()->first, (CovKey{-2, 0}));
  EXPECT_FLOAT_EQ(map.coverage_at(-65, 3), 0.25f);
  EXPECT_EQ(map.bounds(), rect);  // bounds follow the rectangles, not the values
  EXPECT_TRUE(map.tiles().begin()->second.edge.empty());
  EXPECT_TRUE(map.tiles().begin()->second.color.empty());

  const geom::Rect nothing{500, 500, 600, 520};
  // An all-zero rectangle adds no tile but still widens the bounds.
  map.accumulate(nothing, std::vector<float>(nothing.area(), 0.0f), std::nullopt, std::nullopt, 1.0f);
  EXPECT_EQ(map.tiles().size(), 1u);
  EXPECT_EQ(map.bounds(), rect.union_with(nothing));
}

TEST(CoverageMap, KeepsColourWeightedByCoverageAndEdgeMaxima) {
  CoverageMap map(3);
  const std::array<float, 3> red{1.0f, 0.0f, 0.0f}, blue{0.0f, 0.0f, 1.0f};
  dab(map, 10, 10, 0.5f, 1.0f, red);
  dab(map, 10, 10, 0.5f, 1.0f, blue);
  const CovTile* tile = map.tile_at(10, 10);
  ASSERT_NE(tile, nullptr);
  // Tile (0, 0) starts at the origin, so the pixel's own coordinates index its 64-wide rows
  // directly.
  const std::size_t i = 10 * 64 + 10;
  const float c = tile->cov[i];
  EXPECT_FLOAT_EQ(c, 0.75f);
  // The second dab took half of the room left (0.25 of 0.5), so it mixes in at one half over
  // colour × coverage: (0.25, 0, 0.5) over 0.75.
  EXPECT_FLOAT_EQ(tile->color[i * 3 + 0] / c, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(tile->color[i * 3 + 2] / c, 2.0f / 3.0f);

  CoverageMap wet;
  const geom::Rect r{0, 0, 2, 1};
  const float v[2] = {0.5f, 0.5f};
  // The second pass has a lower edge at pixel 0 and a NaN at pixel 1; neither may replace the
  // stored maximum.
  const float e1[2] = {0.8f, 0.1f}, e2[2] = {0.2f, std::numeric_limits<float>::quiet_NaN()};
  wet.accumulate(r, v, std::nullopt, std::span<const float>(e1), 1.0f);
  wet.accumulate(r, v, std::nullopt, std::span<const float>(e2), 1.0f);
  EXPECT_FLOAT_EQ(wet.tile_at(0, 0)->edge[0], 0.8f);
  EXPECT_FLOAT_EQ(wet.tile_at(0, 0)->edge[1], 0.1f);
}

TEST(CoverageMap, UnionTakesTheLargerCoverageWithItsColour) {
  CoverageMap a(1), b(1);
  const std::array<float, 1> dark{0.2f}, light{0.9f};
  dab(a, 0, 0, 0.4f, 1.0f, dark);
  dab(a, 1, 0, 0.9f, 1.0f, dark);
  dab(b, 0, 0, 0.7f, 1.0f, light);
  dab(b, 1, 0, 0.3f, 1.0f, light);
  dab(b, 200, 200, 1.0f, 1.0f, light);
  // Taken before the merge, which changes a in place.
  const CoverageMap before = a;
  a.union_max(b);
  EXPECT_FLOAT_EQ(a.coverage_at(0, 0), 0.7f);
  EXPECT_FLOAT_EQ(a.tile_at(0, 0)->color[0] / 0.7f, 0.9f);
  EXPECT_FLOAT_EQ(a.coverage_at(1, 0), 0.9f);
  EXPECT_FLOAT_EQ(a.tile_at(1, 0)->color[1] / 0.9f, 0.2f);
  EXPECT_FLOAT_EQ(a.coverage_at(200, 200), 1.0f);
  EXPECT_EQ(a.bounds(), (geom::Rect{0, 0, 201, 201}));
  // Copies are deep: the copy taken before the merge still has its own values.
  EXPECT_FLOAT_EQ(before.coverage_at(0, 0), 0.4f);
  EXPECT_EQ(before.tiles().size(), 1u);

  CoverageMap empty;
  empty.union_max(before);
  EXPECT_EQ(empty.bounds(), before.bounds());
}

}  // namespace
}  // namespace ostrel::paint
