// The magic wand against a plain breadth-first flood fill, and its anti-aliased edge.
#include <gtest/gtest.h>

#include <deque>

#include "ostrel/algo/selection/wand.hpp"
#include "support.hpp"

namespace ostrel::algo::selection {
namespace {

using geom::Rect;
using raster::Rgba8;

// Few colours, so that similar pixels form connected areas of many shapes.
std::vector<Rgba8> patches(std::size_t w, std::size_t h, std::uint32_t seed) {
  std::vector<Rgba8> px(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // Cells of 3 × 2 pixels share a level of 0, 20, 40 or 60, and each pixel adds 0 to 4.
      // Tolerance 0 splits the cells, 12 absorbs the noise, and 30 also joins neighbouring levels,
      // which differ by at most 24.
      const std::uint32_t cell = test::hash(static_cast<std::uint32_t>(x / 3), static_cast<std::uint32_t>(y / 2), seed);
      const auto v = static_cast<std::uint8_t>((cell % 4) * 20 + test::hash(x, y, seed) % 5);
      // Transparent cells keep their differing colours, which exercises the rule that two
      // transparent pixels always match.
      px[y * w + x] = {v, static_cast<std::uint8_t>(v / 2), 7, static_cast<std::uint8_t>(cell % 9 == 0 ? 0 : 255)};
    }
  }
  return px;
}

// Each channel is compared by itself, alpha included, so at the tolerances used here an opaque
// pixel never matches a transparent one.
bool similar(const Rgba8& p, const Rgba8& s, int t) {
  if (p[3] == 0 && s[3] == 0) return true;
  for (int k = 0; k < 4; ++k) {
    if (std::abs(int{p[k]} - int{s[k]}) > t) return false;
  }
  return true;
}

// Hit map (0/255) of a breadth-first fill over 4-neighbours, or of every similar pixel.
std::vector<std::uint8_t> reference(const std::vector<Rgba8>& px, std::size_t w, std::size_t h, std::size_t sx,
                                    std::size_t sy, bool contiguous, int t) {
  std::vector<std::uint8_t> hit(w * h, 0);
  const Rgba8 seed = px[sy * w + sx];
  if (!contiguous) {
    for (std::size_t i = 0; i < px.size(); ++i) hit[i] = similar(px[i], seed, t) ? 255 : 0;
    return hit;
  }
  std::deque<std::pair<std::size_t, std::size_t>> queue{{sx, sy}};
  // Pixels are marked when they enter the queue, not when they leave it, so none is queued twice.
  hit[sy * w + sx] = 255;
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    const std::pair<long, long> next[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& [dx, dy] : next) {
      // The coordinates are signed so that a step left of column 0 becomes -1 and is rejected
      // instead of wrapping.
      const long nx = static_cast<long>(x) + dx, ny = static_cast<long>(y) + dy;
      if (nx < 0 || ny < 0 || nx >= static_cast<long>(w) || ny >= static_cast<long>(h)) continue;
      const std::size_t i = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
      // The comparison is with the seed, not with the pixel the fill came from, so a slow gradient
      // cannot carry it beyond the tolerance.
      if (hit[i] || !similar(px[i], seed, t)) continue;
      hit[i] = 255;
      queue.emplace_back(nx, ny);
    }
  }
  return hit;
}

TEST(MagicWand, HitsTheSamePixelsAsAPlainFloodFill) {
  const std::size_t w = 90, h = 70;
  // The rectangle starts at (-20, 10), so mixing up canvas coordinates and buffer indices would
  // show.
  const Rect rect{-20, 10, -20 + static_cast<std::int32_t>(w), 10 + static_cast<std::int32_t>(h)};
  for (std::uint32_t seed = 0; seed < 6; ++seed) {
    const auto px = patches(w, h, seed);
    for (const bool contiguous : {true, false}) {
      for (const int t : {0, 12, 30}) {
        const std::size_t sx = test::hash(seed, t, 1) % w, sy = test::hash(seed, t, 2) % h;
        const auto want = reference(px, w, h, sx, sy, contiguous, t);
        const auto got = wand_region(px, rect, rect.x0 + static_cast<std::int32_t>(sx),
                                     rect.y0 + static_cast<std::int32_t>(sy), contiguous, false, static_cast<float>(t));
        ASSERT_TRUE(got);
        for (std::size_t y = 0; y < h; ++y) {
          for (std::size_t x = 0; x < w; ++x) {
            const float v = got->at(rect.x0 + static_cast<std::int32_t>(x), rect.y0 + static_cast<std::int32_t>(y));
            ASSERT_EQ(v, want[y * w + x] / 255.0f) << seed << " " << contiguous << " " << t << " at " << x << "," << y;
          }
        }
        // Without anti-aliasing the rectangle is the hit pixels' box exactly.
        Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        // The seed pixel always matches itself, so at least one hit replaces the inverted starting
        // box.
        for (std::size_t i = 0; i < want.size(); ++i) {
          if (!want[i]) continue;
          const auto x = rect.x0 + static_cast<std::int32_t>(i % w), y = rect.y0 + static_cast<std::int32_t>(i / w);
          // The right and bottom edges are exclusive, hence the + 1: a single hit at x = 5 gives 5
          // to 6.
          box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1)};
        }
        EXPECT_EQ(got->rect, box);
      }
    }
  }
}

TEST(MagicWand, AntiAliasedEdgeAndToleranceRounding) {
  const std::size_t w = 9, h = 9;
  std::vector<Rgba8> px(w * h, Rgba8{0, 0, 0, 255});
  px[4 * w + 4] = {200, 0, 0, 255};
  const Rect rect{0, 0, 9, 9};
  // Smoothing spreads the single hit by one pixel to each side, so the box becomes 3 × 3. In its
  // mask index 4 is the centre, and 0 and 8 are opposite corners that must come out equal.
  const auto r = wand_region(px, rect, 4, 4, true, true, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rect, (Rect{3, 3, 6, 6}));
  EXPECT_EQ(r->mask[4], 142);
  EXPECT_EQ(r->mask[0], 14);
  EXPECT_EQ(r->mask[8], 14);
  // Tolerance 31.9995 is 32, anything negative is 0.
  px[0] = {32, 0, 0, 255};
  // Pixel 0 differs from the seed at (8, 8) by 32 in red alone, so it is selected at a tolerance
  // of 32 and not at 31.
  EXPECT_EQ(wand_region(px, rect, 8, 8, false, false, 31.9995f)->at(0, 0), 1.0f);
  EXPECT_EQ(wand_region(px, rect, 8, 8, false, false, 31.0f)->at(0, 0), 0.0f);
  EXPECT_EQ(wand_region(px, rect, 8, 8, false, false, -5.0f)->at(8, 8), 1.0f);
  // A seed at x = 9 or y = 9 is just outside the exclusive edge and gives no region, as does a
  // buffer of 3 pixels for a rectangle of 81.
  EXPECT_FALSE(wand_region(px, rect, 9, 0, true, true, 10));
  EXPECT_FALSE(wand_region(px, rect, 0, 9, true, true, 10));
  EXPECT_FALSE(wand_region(std::vector<Rgba8>(3), rect, 0, 0, true, true, 10));
  // Transparent pixels are all alike, whatever their colour.
  std::vector<Rgba8> clear(w * h, Rgba8{0, 0, 0, 255});
  clear[0] = {255, 0, 0, 0};
  clear[1] = {0, 255, 0, 0};
  // Not contiguous and at tolerance 0, the seed finds its transparent neighbour and none of the
  // opaque pixels: a box two wide and one high.
  const auto t = wand_region(clear, rect, 0, 0, false, false, 0);
  EXPECT_EQ(t->rect, (Rect{0, 0, 2, 1}));
  // Corners touching diagonally are separate areas.
  std::vector<Rgba8> diag(4, Rgba8{0, 0, 0, 255});
  diag[1] = diag[2] = {255, 255, 255, 255};
  // The other black pixel is at (1, 1); a fill that crossed the corner would make the box 2 × 2.
  EXPECT_EQ(wand_region(diag, {0, 0, 2, 2}, 0, 0, true, false, 0)->rect, (Rect{0, 0, 1, 1}));
  const auto big = patches(600, 500, 3);
  // A large image with the global search and the smoothed edge together, compared between one and
  // eight workers.
  test::expect_same_for_thread_counts([&] { return *wand_region(big, {0, 0, 600, 500}, 10, 10, false, true, 20); });
}

}  // namespace
}  // namespace ostrel::algo::selection
