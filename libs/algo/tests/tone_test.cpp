#include "ostrel/algo/tone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

// Channels outside 0..1, as 32-bit Levels, resampling and sharpening leave them: every result is a
// number in 0..1, a pixel that shows stays showing, and one without light in any channel is black.
TEST(Tone, ShadowsHighlightsTakesChannelsOutsideZeroToOne) {
  constexpr float LARGEST = std::numeric_limits<float>::max();
  struct Case {
    const char* name;
    Rgba pixel;
    bool shows;
  };
  const Case cases[] = {
      {"one channel above 0, the luminance below", {-0.0206f, -0.0273f, 0.0211f, 1}, true},
      {"far below 0 but for one channel", {-5, 0.3f, -2, 1}, true},
      {"one channel at 0, the others below", {0, -0.02f, -0.04f, 1}, false},
      {"every channel below 0", {-0.01f, -0.03f, -0.04f, 1}, false},
      {"above 1", {1.5f, 3, 0.2f, 1}, true},
      {"the largest float", {LARGEST, 0.5f, 0.5f, 1}, true},
      {"the largest float in every channel", {LARGEST, LARGEST, LARGEST, 1}, true},
      {"the lowest float", {-LARGEST, 0.5f, 0.5f, 1}, true},
  };
  // No clipping stretch, which makes the darkest pixels black whatever they are.
  ShadowsHighlightsParams plain;
  plain.black_clip = plain.white_clip = 0;
  ShadowsHighlightsParams highlights = plain;
  highlights.highlight_amount = 60;
  ShadowsHighlightsParams muted = plain;
  muted.color = -50;
  ShadowsHighlightsParams vivid = plain;
  vivid.color = 100;
  vivid.midtone = 40;
  const std::size_t w = 32, h = 16;
  for (const Case& c : cases) {
    for (const ShadowsHighlightsParams& params : {plain, highlights, muted, vivid}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(params.color);
      // The pixel on the left half, a grey ramp beside it for the neighbourhood and the clipping.
      std::vector<Rgba> px(w * h);
      for (std::size_t i = 0; i < px.size(); ++i) {
        const float g = static_cast<float>(i % w) / static_cast<float>(w - 1);
        px[i] = i % w < w / 2 ? c.pixel : Rgba{g, g, g, 1};
      }
      shadows_highlights(px, w, h, params);
      for (std::size_t i = 0; i < px.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) ASSERT_TRUE(px[i][k] >= 0.0f && px[i][k] <= 1.0f) << px[i][k] << " at " << i;
        if (i % w < w / 2) {
          const float brightest = std::max({px[i][0], px[i][1], px[i][2]});
          if (c.shows) {
            ASSERT_GT(brightest, 0.0f) << "at " << i;
          } else {
            ASSERT_EQ(brightest, 0.0f) << "at " << i;
          }
        }
      }
    }
  }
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
