// Clipped highlight lifting on sensors with and without a pile-up of photosites below white.

#include <gtest/gtest.h>

#include "decoders.hpp"

namespace ostrel::raw {
namespace {

// 200 × 200 RGGB, a ramp of levels, with `pile` green photosites set to `level`.
Sensor ramp(std::uint16_t level, std::size_t pile) {
  Sensor s;
  s.width = s.height = 200;
  s.samples.resize(200 * 200);
  for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = static_cast<std::uint16_t>(2000 + (i * 7) % 10000);
  std::size_t placed = 0;
  for (std::size_t y = 0; y < 200 && placed < pile; ++y)
    for (std::size_t x = (y + 1) % 2; x < 200 && placed < pile; x += 2, ++placed) s.samples[y * 200 + x] = level;
  s.cfa = Cfa::bayer("RGGB");
  s.black = BlackLevels::uniform(1024);
  s.white = {16383, 16383, 16383};
  s.active_area = s.crop = {0, 0, 200, 200};
  return s;
}

TEST(RawLiftClipped, RaisesAGreenPileUp) {
  Sensor s = ramp(15800, 2000);
  s.samples[1] = 15900;  // one green above the pile-up
  s.samples[0] = 15900;  // a red above it stays: red has no pile-up
  const Sensor lifted = lift_clipped(s);
  EXPECT_EQ(lifted.samples[1], 16383);
  EXPECT_EQ(lifted.samples[3], 16383);  // part of the pile
  EXPECT_EQ(lifted.samples[0], 15900);
  EXPECT_EQ(lifted.white, s.white);
  std::size_t raised = 0;
  for (std::size_t i = 0; i < s.samples.size(); ++i) raised += lifted.samples[i] != s.samples[i];
  EXPECT_EQ(raised, 2000u);  // the pile and the one above it; the one already there is changed too
}

TEST(RawLiftClipped, LeavesOtherSensorsAlone) {
  const std::vector<std::uint16_t> base = ramp(15800, 2000).samples;
  auto unchanged = [&](Sensor s) { return lift_clipped(s).samples == s.samples; };
  EXPECT_TRUE(unchanged(ramp(16200, 2000)));  // within 3 % of white
  EXPECT_TRUE(unchanged(ramp(15800, 99)));    // too few
  Sensor lin = ramp(15800, 2000);
  lin.linearization = std::vector<std::uint16_t>{0, 1};
  EXPECT_TRUE(unchanged(lin));
  Sensor no_cfa = ramp(15800, 2000);
  no_cfa.cfa.reset();
  EXPECT_TRUE(unchanged(no_cfa));
  Sensor dark = ramp(15800, 2000);
  dark.black = BlackLevels::uniform(16383);
  EXPECT_TRUE(unchanged(dark));
  Sensor wide = ramp(15800, 2000);
  wide.white = {70000, 70000, 70000};
  EXPECT_TRUE(unchanged(wide));
  // A peak that does not stand out from the levels just below it.
  Sensor shoulder = ramp(15800, 300);
  EXPECT_FALSE(unchanged(shoulder));
  for (std::size_t i = 2000; i < 40000; i += 3) shoulder.samples[i] = static_cast<std::uint16_t>(15740 + i % 60);
  EXPECT_TRUE(unchanged(shoulder));
}

}  // namespace
}  // namespace ostrel::raw
