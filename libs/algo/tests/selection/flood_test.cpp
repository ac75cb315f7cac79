// The tile-driven flood read straight from a surface against the same flood over packed pixels,
// on a picture whose rectangle crosses tile boundaries at odd offsets.
#include <gtest/gtest.h>

#include <cstring>

#include "ostrel/algo/selection/flood.hpp"
#include "ostrel/algo/selection/wand.hpp"
#include "support.hpp"

namespace ostrel::algo::flood {
namespace {

using geom::Rect;
using raster::Rgba8;

// Bands of a few colours that snake across tile borders, with holes of transparent pixels whose
// colours differ.
std::vector<Rgba8> bands(std::size_t w, std::size_t h) {
  std::vector<Rgba8> px(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const auto k = static_cast<std::uint8_t>(((x / 37 + y / 29) % 3) * 70 + test::hash(x, y) % 6);
      const bool hole = test::hash(x / 5, y / 7, 9) % 23 == 0;
      px[y * w + x] = {k, static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(hole ? 0 : 255)};
    }
  }
  return px;
}

TEST(Flood, ASurfaceReadByTilesGivesThePackedPixelsRegion) {
  const Rect rect{-300, -45, 410, 530};  // 710 × 575: tiles cut at x −256, 0, 256 and y 0, 256, 512
  const std::size_t w = rect.width(), h = rect.height();
  const auto px = bands(w, h);
  std::vector<std::uint8_t> bytes(px.size() * 4);
  std::memcpy(bytes.data(), px.data(), bytes.size());
  const auto surface = raster::Surface::from_interleaved({color::ColorMode::Rgb, color::SampleType::U8, true}, rect, bytes);
  struct Case {
    std::int32_t x, y;
    Options options;
  };
  const Case cases[] = {
      {0, 0, {true, false, 8}},      {-1, 255, {true, true, 8}},  {400, 520, {false, true, 5}},
      {-299, -44, {true, true, 0}},  {100, 300, {false, false, 0}}, {17, 3, {true, true, 300}},
  };
  for (const Case& c : cases) {
    const auto from_surface = region(surface, rect, c.x, c.y, c.options);
    const auto from_pixels = region(std::span<const Rgba8>(px), rect, c.x, c.y, c.options);
    ASSERT_TRUE(from_surface && from_pixels) << c.x << "," << c.y;
    EXPECT_EQ(*from_surface, *from_pixels) << c.x << "," << c.y;
    EXPECT_EQ(*from_pixels, *selection::wand_region(px, rect, c.x, c.y, c.options.contiguous, c.options.anti_alias,
                                                    c.options.tolerance));
  }
  // A huge tolerance takes the whole picture; a seed off the rectangle takes nothing.
  EXPECT_EQ(region(surface, rect, 17, 3, {true, false, 300})->rect, rect);
  EXPECT_FALSE(region(surface, rect, 410, 0, {}));
  EXPECT_FALSE(region(std::span<const Rgba8>(px).first(10), rect, 0, 0, {}));
  test::expect_same_for_thread_counts([&] { return *region(surface, rect, -1, 255, {true, true, 8}); });
}

TEST(Flood, TheRuleTreatsTransparencyAndRoundingAsTheWandDoes) {
  EXPECT_EQ(Rule::of({}, 31.9995f).tolerance, 32);
  EXPECT_EQ(Rule::of({}, -4.0f).tolerance, 0);
  EXPECT_EQ(Rule::of({}, std::nanf("")).tolerance, 0);
  const Rule clear = Rule::of({9, 9, 9, 0}, 0);
  EXPECT_TRUE(clear.matches({200, 1, 50, 0}));
  EXPECT_FALSE(clear.matches({9, 9, 9, 1}));
  const Rule grey = Rule::of({100, 100, 100, 255}, 10);
  EXPECT_TRUE(grey.matches({110, 90, 100, 245}));
  EXPECT_FALSE(grey.matches({111, 100, 100, 255}));
}

}  // namespace
}  // namespace ostrel::algo::flood
