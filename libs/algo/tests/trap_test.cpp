/*
 * Checks the spreading of inks into neighbouring inked pixels, done in place on interleaved
 * floats. Two hand-made pictures pin who may take ink and how far it travels, a random comparison
 * with a brute-force window maximum covers picture edges and many radii, and the last test pins
 * the calls that must leave the buffer alone.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ostrel/algo/artistic/trap.hpp"

namespace ostrel::algo::trap {
namespace {

constexpr std::size_t C = 5;  // four inks and alpha

TEST(Trap, PaperStaysPaper) {
  // One cyan pixel on white paper: its neighbours carry no ink, so none of them takes cyan.
  std::vector<float> px(5 * 5 * C, 0.0f);
  for (std::size_t i = 0; i < 25; ++i) px[i * C + 4] = 1.0f;
  px[12 * C] = 1.0f;
  const std::vector<float> before = px;
  // Pixel 12 is the centre of the 5 × 5 picture, so a radius of 2 puts every other pixel within
  // its reach; they stay bare only because they carry no ink themselves.
  trap(px, 5, 5, C, 2);
  EXPECT_EQ(px, before);
}

TEST(Trap, NeighbouringInksSpreadIntoEachOther) {
  // Cyan in columns 0..3, magenta in 4..7, 8 rows; r = 1.
  constexpr std::size_t W = 8, H = 8;
  std::vector<float> px(W * H * C, 0.0f);
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      float* p = px.data() + (y * W + x) * C;
      p[x < 4 ? 0 : 1] = x < 4 ? 0.8f : 0.6f;
      // Half alpha, so that a pass which also grew or reset this channel would show.
      p[4] = 0.5f;
    }
  trap(px, W, H, C, 1);
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      const float* p = px.data() + (y * W + x) * C;
      // Column 4 takes cyan from column 3 and keeps its own magenta, and column 3 takes magenta in
      // return. Column 5 is two away and out of reach.
      EXPECT_EQ(p[0], x <= 4 ? 0.8f : 0.0f) << x;
      EXPECT_EQ(p[1], x >= 3 ? 0.6f : 0.0f) << x;
      EXPECT_EQ(p[4], 0.5f);
    }
}

TEST(Trap, GrowsLikeADirectWindowMaximumAtEveryRadius) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> v(0.0f, 1.0f);
  // The narrow and single-pixel pictures make the window wider than the picture, up to radius 30.
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{23, 17}, {3, 40}, {1, 1}}) {
    std::vector<float> src(w * h * C);
    // Every pixel inked, so every one takes the dilated values.
    for (float& s : src) s = v(rng) * 0.9f + 0.01f;
    for (std::uint32_t r : {1u, 2u, 3u, 4u, 7u, 30u}) {
      std::vector<float> px = src;
      trap(px, w, h, C, r);
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
          for (std::size_t c = 0; c < C; ++c) {
            float m = 0.0f;
            if (c < 4) {
              // The coordinates are unsigned, so y - r is taken only when it cannot drop below
              // zero.
              for (std::size_t yy = y >= r ? y - r : 0; yy <= std::min(h - 1, y + r); ++yy)
                for (std::size_t xx = x >= r ? x - r : 0; xx <= std::min(w - 1, x + r); ++xx)
                  m = std::max(m, src[(yy * w + xx) * C + c]);
            } else {
              m = src[(y * w + x) * C + c];
            }
            // A maximum only picks values already present, so exact equality is the right test.
            ASSERT_EQ(px[(y * w + x) * C + c], m) << w << "x" << h << " r" << r << " " << x << "," << y << " c" << c;
          }
    }
  }
}

TEST(Trap, DoesNothingWithoutWidthOrInks) {
  std::vector<float> px(4 * 4 * 3, 0.0f);
  px[0] = 1.0f;
  const std::vector<float> three = px;
  trap(px, 4, 4, 3, 2);
  EXPECT_EQ(px, three);
  std::vector<float> four(4 * 4 * 4, 0.0f);
  // Two neighbouring pixels with different inks, so a spread would be visible.
  four[0] = 1.0f, four[5] = 0.5f;
  const std::vector<float> before = four;
  trap(four, 4, 4, 4, 0);
  EXPECT_EQ(four, before);
  trap(four, 4, 3, 4, 1);  // the count does not match
  EXPECT_EQ(four, before);
}

}  // namespace
}  // namespace ostrel::algo::trap
