// The sensor record's small value types: colour filter patterns, black levels, linearisation and
// gain maps.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "ostrel/raw/sensor.hpp"

namespace ostrel::raw {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RawCfa, BayerTextPhaseAndTest) {
  const auto rggb = Cfa::bayer("RGGB");
  ASSERT_TRUE(rggb);
  EXPECT_EQ(rggb->pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
  for (const char* bad : {"RGGBR", "RGG", "RGGX", ""}) EXPECT_FALSE(Cfa::bayer(bad)) << bad;
  Cfa shifted = *rggb;
  // With the origin one column on, the rows 0 1 and 1 2 are read as 1 0 and 2 1. The same shift
  // must show in row_colors, which repeats the pattern over the five places.
  shifted.origin_x = 1;
  EXPECT_EQ(shifted.phase(0, 0), (std::array<std::uint8_t, 4>{1, 0, 2, 1}));
  std::vector<std::uint8_t> row(5);
  shifted.row_colors(0, 0, row);
  EXPECT_EQ(row, (std::vector<std::uint8_t>{1, 0, 1, 0, 1}));

  for (const char* quad : {"RGGB", "BGGR", "GRBG", "GBRG"}) EXPECT_TRUE(Cfa::bayer(quad)->is_bayer()) << quad;
  // This 4 × 4 pattern is RGGB repeated four times, so it counts as Bayer. Changing entry 10, in
  // the third row and column, breaks the repeat.
  Cfa four{{0, 1, 0, 1, 1, 2, 1, 2, 0, 1, 0, 1, 1, 2, 1, 2}, 4, 4, 0, 0};
  EXPECT_TRUE(four.is_bayer());
  four.pattern[10] = 2;
  EXPECT_FALSE(four.is_bayer());
  EXPECT_FALSE((Cfa{{0, 0, 0, 0}, 2, 2, 0, 0}.is_bayer()));
  EXPECT_FALSE((Cfa{std::vector<std::uint8_t>(34, 1), 17, 2, 0, 0}.is_bayer()));
  // An empty pattern answers green everywhere, where taking a remainder by its zero dimension
  // would be undefined.
  EXPECT_EQ((Cfa{{}, 0, 2, 0, 0}.phase(0, 0)), (std::array<std::uint8_t, 4>{1, 1, 1, 1}));
}

TEST(RawSensor, BlackLevelsAndLinearisation) {
  Sensor s;
  // Black levels are counted from the active area's corner, so (4, 2) is column 0, row 0. At (5,
  // 2) the pattern gives 101 and the column delta 5. At (4, 4) row 2 wraps to 100 and its row
  // delta adds 7.
  s.active_area = {4, 2, 10, 10};
  s.black.values = {100, 101, 102, 103};
  s.black.repeat_rows = s.black.repeat_cols = 2;
  s.black.delta_h = {0, 5};
  s.black.delta_v = {0, 0, 7};
  EXPECT_EQ(s.black_at(4, 2, 0), 100);
  EXPECT_EQ(s.black_at(5, 2, 0), 101 + 5);
  EXPECT_EQ(s.black_at(5, 0, 0), 101 + 5);  // above the active area: row 0
  EXPECT_EQ(s.black_at(4, 4, 0), 100 + 7);
  EXPECT_EQ(s.black_at(4, 3, 4), 100);      // past the pattern: its first value
  s.black = BlackLevels{};
  s.black.values.clear();
  EXPECT_EQ(s.black_at(4, 2, 0), 0);
  // Samples past the table's end take its last entry.
  s.linearization = std::vector<std::uint16_t>{777};
  EXPECT_EQ(s.linearized(0), 777);
  EXPECT_EQ(s.linearized(65535), 777);
}

// Writes the parameters big-endian: 76 bytes, then four per gain, so a 2 × 2 map takes 92. The cut
// drops bytes from the end and must not exceed the total, or the unsigned size wraps.
Bytes gain_map_params(std::uint32_t points_v, std::uint32_t points_h, std::uint32_t map_planes,
                      const std::vector<float>& gains, std::size_t cut = 0) {
  Bytes b;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto f64 = [&](double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    u32(static_cast<std::uint32_t>(bits >> 32));
    u32(static_cast<std::uint32_t>(bits));
  };
  for (std::uint32_t v : {0u, 0u, 10u, 10u, 0u, 1u, 1u, 1u, points_v, points_h}) u32(v);
  // The first number is the spacing of map rows, so position 0.25 lies halfway between rows 0 and
  // 1: {1, 2} and {3, 4} average to {2, 3}.
  f64(0.5), f64(0.25), f64(0.0), f64(0.0);
  u32(map_planes);
  for (float g : gains) u32(std::bit_cast<std::uint32_t>(g));
  b.resize(b.size() - cut);
  return b;
}

TEST(RawGainMap, ValidityAndRows) {
  const auto g = GainMap::parse(gain_map_params(2, 2, 1, {1.0f, 2.0f, 3.0f, 4.0f}));
  ASSERT_TRUE(g);
  // Halfway between the two map rows.
  EXPECT_EQ(g->row(0, 0.25), (std::vector<float>{2.0f, 3.0f}));
  EXPECT_EQ(g->row(5, 2.0), (std::vector<float>{3.0f, 4.0f}));  // clamped below the last row, last plane
  const auto one = GainMap::parse(gain_map_params(1, 2, 1, {1.5f, 2.5f}));
  // A single map row has no neighbour to blend with, so it is returned unchanged.
  EXPECT_EQ(one->row(0, 0.9), (std::vector<float>{1.5f, 2.5f}));
  // One missing byte refuses the whole map, as do zero points and a NaN among the gains.
  EXPECT_FALSE(GainMap::parse(gain_map_params(2, 2, 1, {1, 2, 3, 4}, 1)));
  EXPECT_FALSE(GainMap::parse(gain_map_params(0, 2, 1, {})));
  EXPECT_FALSE(GainMap::parse(gain_map_params(1025, 1024, 1, {})));
  EXPECT_FALSE(GainMap::parse(gain_map_params(1, 2, 1, {1.0f, NAN})));
}

}  // namespace
}  // namespace ostrel::raw
