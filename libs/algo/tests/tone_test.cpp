#include "ostrel/algo/tone.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::tone {
namespace {

// A smooth gradient with a few hard edges, opaque except for one transparent corner.
std::vector<Rgba> scene(std::size_t w, std::size_t h) {
  std::vector<Rgba> px(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const float g = static_cast<float>(x) / static_cast<float>(w - 1);
      const float edge = (x / 7 + y / 5) % 2 ? 0.15f : 0.0f;
      px[y * w + x] = {std::min(g + edge, 1.0f), g * 0.8f, 1.0f - g, x < 3 && y < 3 ? 0.0f : 1.0f};
    }
  }
  return px;
}

TEST(Tone, ShadowsHighlightsWithNothingToDoKeepsThePixels) {
  std::vector<Rgba> px = scene(40, 30);
  // Grey pixels come back exactly; coloured ones through the colour restoration, which with no
  // luminance change and no correction gives the input back.
  const std::vector<Rgba> before = px;
  shadows_highlights(px, 40, 30, {0, 50, 30, 0, 50, 30, 0, 0, 0, 0});
  for (std::size_t i = 0; i < px.size(); ++i) {
    for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(px[i][c], before[i][c], 1e-6f) << i;
  }
  // A count that does not match the size is left alone.
  const std::vector<Rgba> kept = px;
  shadows_highlights(px, 41, 30, {});
  EXPECT_EQ(px, kept);
}

TEST(Tone, ShadowsHighlightsLiftsShadowsAndKeepsTransparentPixels) {
  std::vector<Rgba> px(20 * 20, Rgba{0.1f, 0.1f, 0.1f, 1.0f});
  px[0] = {0.1f, 0.1f, 0.1f, 0.0f};
  shadows_highlights(px, 20, 20, {});
  EXPECT_GT(px[210][0], 0.1f);
  EXPECT_EQ(px[0], (Rgba{0.1f, 0.1f, 0.1f, 0.0f}));
  EXPECT_EQ(px[210][3], 1.0f);
}

TEST(Tone, TonalMaskFallsFromOneToZero) {
  for (float tone : {0.0f, 37.5f, 95.0f, 200.0f}) {
    const auto mask = tonal_mask(tone);
    EXPECT_EQ(mask[0], 1.0f);
    EXPECT_NEAR(mask[255], 0.0f, 1e-6f);
    EXPECT_TRUE(std::is_sorted(mask.rbegin(), mask.rend()));
  }
  // A larger tone falls more slowly.
  EXPECT_LT(tonal_mask(10)[64], tonal_mask(80)[64]);
}

// The worker pool splits rows differently for every thread count; the output must not change.
TEST(Tone, OutputDoesNotDependOnTheThreadCount) {
  const std::size_t w = 300, h = 200;
  const ShadowsHighlightsParams sh{60, 40, 25, 40, 60, 80, 40, 30, 1, 1};
  HdrToningParams hdr;
  hdr.curve = {{0, 0.1f}, {1, 0.9f}};
  std::vector<Rgba> one_sh = scene(w, h), one_hdr = scene(w, h);
  {
    const base::WorkerLimit single(1);
    shadows_highlights(one_sh, w, h, sh);
    hdr_toning(one_hdr, w, h, hdr);
  }
  std::vector<Rgba> many_sh = scene(w, h), many_hdr = scene(w, h);
  shadows_highlights(many_sh, w, h, sh);
  hdr_toning(many_hdr, w, h, hdr);
  EXPECT_EQ(one_sh, many_sh);
  EXPECT_EQ(one_hdr, many_hdr);
}

TEST(Tone, HdrToningLeavesTransparentPixelsAndHonoursSaturation) {
  std::vector<Rgba> px(16, Rgba{0.8f, 0.2f, 0.1f, 1.0f});
  px[3] = {0.8f, 0.2f, 0.1f, 0.0f};
  HdrToningParams grey;
  grey.saturation = -100;
  grey.vibrance = 0;
  hdr_toning(px, 4, 4, grey);
  EXPECT_EQ(px[3], (Rgba{0.8f, 0.2f, 0.1f, 0.0f}));
  EXPECT_FLOAT_EQ(px[0][0], px[0][1]);
  EXPECT_FLOAT_EQ(px[0][1], px[0][2]);

  std::vector<Rgba> clear(4, Rgba{0.5f, 0.5f, 0.5f, 0.0f});
  const auto kept = clear;
  hdr_toning(clear, 2, 2, {});
  EXPECT_EQ(clear, kept);
}

TEST(Tone, ReplaceColorShiftsByWeight) {
  std::vector<Rgba> px{{1, 0, 0, 1}, {1, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 0, 0, 1}};
  const std::vector<float> weights{1.0f, 0.5f, 1.0f};
  replace_color_masked(px, weights, 180, 0, 0);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(px[0][c], (Rgba{0, 1, 1, 1})[c], 1e-6f);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(px[1][c], 0.5f, 1e-6f);
  EXPECT_EQ(px[2], (Rgba{0.5f, 0.5f, 0.5f, 1}));  // grey has no hue to turn
  EXPECT_EQ(px[3], (Rgba{1, 0, 0, 1}));           // beyond the weights
}

TEST(Tone, MatchColorStatisticsAndFade) {
  std::vector<Rgba> px = scene(20, 10);
  EXPECT_FALSE(lab_stats(std::vector<Rgba>(4, Rgba{1, 1, 1, 0}), std::nullopt));
  const std::vector<float> none(px.size(), 0.0f);
  EXPECT_FALSE(lab_stats(px, std::span<const float>(none)));
  const auto stats = lab_stats(px, std::nullopt);
  ASSERT_TRUE(stats);

  const std::vector<Rgba> before = px;
  match_color(px, *stats, std::nullopt, {100, 100, 100, true});  // fade 100 keeps the input
  for (std::size_t i = 0; i < px.size(); ++i) {
    for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(px[i][c], before[i][c], 1e-6f);
  }
  px = before;

  match_color(px, *stats, std::nullopt, {100, 100, 0, false});
  for (std::size_t i = 0; i < px.size(); ++i) {
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(px[i][c], before[i][c], 2e-3f);
  }
  // Neutralize removes the cast of a flat tinted picture.
  std::vector<Rgba> tinted(9, Rgba{0.8f, 0.6f, 0.4f, 1});
  const auto tint = lab_stats(tinted, std::nullopt);
  match_color(tinted, *tint, std::nullopt, {100, 100, 0, true});
  EXPECT_NEAR(tinted[4][0], tinted[4][2], 0.02f);
}

}  // namespace
}  // namespace ostrel::algo::tone
