// The Remove fill: hole thickness, square dilation, closing stroke loops, and the direct and tiled
// fills.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "ostrel/algo/remove.hpp"

namespace ostrel::algo::remove {
namespace {

std::vector<std::uint8_t> from_rows(const std::vector<std::string>& rows) {
  std::vector<std::uint8_t> m;
  for (const std::string& r : rows)
    for (char ch : r) m.push_back(ch == '#' ? 1 : 0);
  return m;
}

TEST(RemoveHoleRadius, ChessboardThickness) {
  struct Case {
    std::size_t w, h;
    std::vector<std::uint8_t> mask;
    std::uint32_t radius;
  };
  std::vector<std::uint8_t> square(11 * 11, 0);
  for (std::size_t y = 3; y < 8; ++y)
    for (std::size_t x = 3; x < 8; ++x) square[y * 11 + x] = 1;
  const std::vector<Case> cases = {
      {11, 11, square, 3},
      {3, 3, from_rows({"...", ".#.", "..."}), 1},
      {5, 5, from_rows({"#....", ".#...", "..#..", "...#.", "....#"}), 1},
      {3, 2, from_rows({"###", "###"}), 4294967295u},
      {3, 2, std::vector<std::uint8_t>(6, 0), 0},
      {3, 2, std::vector<std::uint8_t>(5, 1), 0},  // wrong length
  };
  for (const Case& c : cases) EXPECT_EQ(hole_radius(c.w, c.h, c.mask), c.radius);
}

TEST(RemoveDilate, SquareNeighbourhoodClippedToTheImage) {
  const auto one = from_rows({"#....", ".....", ".....", "....."});
  EXPECT_EQ(dilate(5, 4, one, 0), one);
  EXPECT_EQ(dilate(5, 4, one, 2), from_rows({"###..", "###..", "###..", "....."}));
  EXPECT_EQ(dilate(5, 3, one, 2), one);  // wrong length: as given
  // Against the definition on a scatter of pixels and several radii.
  const std::size_t w = 37, h = 23;
  std::vector<std::uint8_t> m(w * h, 0);
  for (std::size_t i = 0; i < m.size(); i += 97) m[i] = 1;
  for (std::uint32_t r : {1u, 3u, 16u, 40u}) {
    const auto out = dilate(w, h, m, r);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        bool want = false;
        for (std::size_t i = 0; i < m.size(); ++i) {
          const auto dx = static_cast<std::int64_t>(i % w) - static_cast<std::int64_t>(x);
          const auto dy = static_cast<std::int64_t>(i / w) - static_cast<std::int64_t>(y);
          want = want || (m[i] && std::max(std::abs(dx), std::abs(dy)) <= r);
        }
        ASSERT_EQ(out[y * w + x] != 0, want) << r << " " << x << "," << y;
      }
    }
  }
}

TEST(RemoveCloseLoops, EnclosedAreasJoinTheStroke) {
  struct Case {
    std::size_t w;
    std::vector<std::string> stroke, expected;
  };
  const std::vector<Case> cases = {
      // A closed ring, also an 8-connected (diagonal) one.
      {6,
       {"......", ".####.", ".#..#.", ".####.", "......"},
       {"......", ".####.", ".####.", ".####.", "......"}},
      {5, {".....", "..#..", ".#.#.", "..#..", "....."}, {".....", "..#..", ".###.", "..#..", "....."}},
      // An open arc stays an arc.
      {6,
       {"......", ".####.", ".#....", ".####.", "......"},
       {"......", ".####.", ".#....", ".####.", "......"}},
      // A ring on the border encloses what the border cannot reach.
      {4, {"####", "#..#", "####"}, {"####", "####", "####"}},
      // A whole border row does not stop the flood from the other sides.
      {4, {"####", "....", "...."}, {"####", "....", "...."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(close_loops(c.w, c.stroke.size(), from_rows(c.stroke)), from_rows(c.expected));
  }
  EXPECT_TRUE(close_loops(0, 7, {}).empty());
}

std::vector<float> ramp(std::size_t w, std::size_t h, std::size_t c) {
  std::vector<float> px(w * h * c);
  for (std::size_t i = 0; i < w * h; ++i)
    for (std::size_t k = 0; k < c; ++k)
      px[i * c + k] = 0.5f + 0.3f * std::sin(0.2f * static_cast<float>(i % w + k)) *
                                 std::cos(0.15f * static_cast<float>(i / w));
  return px;
}

TEST(RemoveFill, NothingToFillComesBackBitForBit) {
  const std::vector<float> px = ramp(20, 10, 2);
  for (const auto& [mask, channels] : {std::pair{std::vector<std::uint8_t>(200, 0), std::size_t{2}},
                                       std::pair{std::vector<std::uint8_t>(199, 1), std::size_t{2}},
                                       std::pair{std::vector<std::uint8_t>(200, 1), std::size_t{0}}}) {
    auto out = remove_with(20, 10, channels, px, mask, 5432078, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, px);
  }
}

TEST(RemoveFill, CompactHoleAndFallbackToTheMembrane) {
  // A compact hole is completed directly; a hole that leaves no hole-free patch gets the membrane.
  const std::size_t w = 48, h = 40;
  const std::vector<float> px = ramp(w, h, 1);
  std::vector<std::uint8_t> mask(w * h, 0);
  for (std::size_t y = 15; y < 25; ++y)
    for (std::size_t x = 18; x < 30; ++x) mask[y * w + x] = 1;
  auto out = remove_with(w, h, 1, px, mask, 5432078, {});
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < w * h; ++i) {
    if (!mask[i])
      ASSERT_EQ((*out)[i], px[i]);
    else
      ASSERT_TRUE((*out)[i] > 0.1f && (*out)[i] < 0.9f) << (*out)[i];
  }
  // Every other column a hole: no 7 × 7 patch is hole-free, so the membrane fills between columns.
  std::vector<std::uint8_t> stripes(w * h, 0);
  for (std::size_t i = 0; i < w * h; ++i) stripes[i] = (i % w) % 2;
  std::vector<float> flat(w * h, 0.25f);
  auto membrane = remove_with(w, h, 1, flat, stripes, 1, {});
  ASSERT_TRUE(membrane);
  for (float v : *membrane) ASSERT_NEAR(v, 0.25f, 1e-4f);
}

TEST(RemoveFill, ScatteredSpotsGoTileByTile) {
  // Two 3 × 3 spots at opposite corners of a 1100 × 1000 image: radius 2, tiles of 256, a bounding
  // box far longer than two tiles and almost empty.
  const std::size_t w = 1100, h = 1000;
  const std::vector<float> px = ramp(w, h, 1);
  std::vector<std::uint8_t> mask(w * h, 0);
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 3; ++x) {
      mask[(10 + y) * w + 10 + x] = 1;
      mask[(985 + y) * w + 1085 + x] = 1;
    }
  std::vector<float> fractions;
  const auto progress = [&](float f) { fractions.push_back(f); };
  auto out = remove_with(w, h, 1, px, mask, 9, {raster::interrupt::never, progress});
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < w * h; ++i) {
    if (!mask[i])
      ASSERT_EQ((*out)[i], px[i]);
    else
      ASSERT_NEAR((*out)[i], px[i], 0.15f);
  }
  // Each spot is filled from the window around its tile (the tile widened by 48), with the seed
  // plus the tile's place among the 5 × 4 tiles of the bounding box.
  const auto window_fill = [&](std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1,
                               std::uint64_t seed) {
    const std::size_t ww = x1 - x0, wh = y1 - y0;
    std::vector<float> wpx(ww * wh);
    std::vector<std::uint8_t> wmask(ww * wh);
    for (std::size_t y = 0; y < wh; ++y)
      for (std::size_t x = 0; x < ww; ++x) {
        wpx[y * ww + x] = px[(y0 + y) * w + x0 + x];
        wmask[y * ww + x] = mask[(y0 + y) * w + x0 + x];
      }
    auto done = nonlocal::complete_with(ww, wh, 1, wpx, wmask, fill_options(seed), {});
    EXPECT_TRUE(done && *done);
    for (std::size_t y = 0; y < wh; ++y)
      for (std::size_t x = 0; x < ww; ++x)
        if (wmask[y * ww + x]) { EXPECT_EQ((**done)[y * ww + x], (*out)[(y0 + y) * w + x0 + x]); }
  };
  window_fill(0, 0, 314, 314, 9);
  window_fill(986, 730, 1100, 1000, 9 + 19);
  // The first spot reports within the first twentieth, the second in the last.
  ASSERT_FALSE(fractions.empty());
  EXPECT_LE(fractions.front(), 1.0f / 20.0f);
  EXPECT_EQ(fractions.back(), 1.0f);
  EXPECT_TRUE(std::ranges::is_sorted(fractions));
  // Cancelled before the first tile.
  const auto stop = [] { return true; };
  EXPECT_FALSE(remove_with(w, h, 1, px, mask, 9, {stop, raster::interrupt::ignore}));
}

}  // namespace
}  // namespace ostrel::algo::remove
