/*
 * Checks how a single pixel, and then a whole buffer, is blended: separable modes, the cut-offs of
 * some modes, fill opacity, mixing in Lab, high dynamic range and text gamma. Expected values are
 * worked out by hand, by a small reference formula in the test, or by calling composite as the
 * yardstick for blend_into_g. HDR and Lab mixing are ambient flags that blend_rgb and composite
 * read, so the tests set them through a FlagScope whose lifetime bounds the change. The text gamma
 * is a setting of the same ambient kind, but it has no scope and is put back by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>

#include "core_fixtures.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/blend.hpp"

namespace ostrel::compose {
namespace {

using color::blend::BlendMode;
using testing::expect_near;
namespace ps = psblend;

TEST(CoreBlend, NormalAndSeparableModesOverTransparentAndOpaqueBackdrops) {
  expect_near(ps::composite(BlendMode::Normal, {0, 0, 0, 0}, {1, 1, 1, 1}, 0.5f), {1, 1, 1, 0.5f});
  // Over a transparent backdrop a layer shows its own colour; over an opaque one the blend result.
  expect_near(ps::composite(BlendMode::Multiply, {0.5f, 0.5f, 0.5f, 0}, {0.4f, 0.6f, 0.8f, 1}, 1), {0.4f, 0.6f, 0.8f, 1});
  // With backdrop alpha 1 the product shows in full: 0.5 × 0.4 = 0.2, 0.5 × 0.6 = 0.3, 0.5 × 0.8 =
  // 0.4. With alpha 0 above, the same inputs gave back the layer's own colour.
  expect_near(ps::composite(BlendMode::Multiply, {0.5f, 0.5f, 0.5f, 1}, {0.4f, 0.6f, 0.8f, 1}, 1), {0.2f, 0.3f, 0.4f, 1});
  // Zero coverage leaves the backdrop as it is, bit for bit.
  const Rgba d{0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(ps::composite(BlendMode::Screen, d, {1, 1, 1, 0}, 1), d);
}

// Each case sits where the plain formula gives another answer or would divide by zero. Burn of
// 0.99995 by 0.2 works out as 1 − 0.00005 / 0.2 = 0.99975, yet pure white is wanted; dodge of
// 0.00005 by 0.9 works out as 0.0005, yet black is wanted. HardMix must count a sum of exactly 1
// as white.
TEST(CoreBlend, ModesWithThresholdsOfTheirOwn) {
  struct Case {
    BlendMode mode;
    float base, blend, want;
  } cases[] = {
      {BlendMode::ColorBurn, 0.99995f, 0.2f, 1.0f},   {BlendMode::ColorDodge, 0.00005f, 0.9f, 0.0f},
      {BlendMode::HardMix, 0.5f, 0.5f, 1.0f},          {BlendMode::VividLight, 0.3f, 0.0f, 0.0f},
      {BlendMode::VividLight, 0.3f, 1.0f, 1.0f},       {BlendMode::ColorDodge, 0.5f, 0.75f, 1.0f},
      {BlendMode::ColorBurn, 0.5f, 0.75f, 1.0f - 0.5f / 0.75f},
  };
  for (const auto& c : cases) {
    const auto r = ps::blend_rgb(c.mode, {c.base, c.base, c.base}, {c.blend, c.blend, c.blend});
    EXPECT_FLOAT_EQ(r[0], c.want) << color::blend::label(c.mode);
  }
}

// The compositor's Color Dodge keeps bases at or below 1e-4 black, on plain and high-dynamic-range
// documents and below full fill alike, and clips at white even where 32 bits would hold more; above
// the threshold it is the shared formula. The shared formula itself (Edit > Fill, brushes) lifts
// those bases.
TEST(CoreBlend, ColorDodgeKeepsTheCompositorsThreshold) {
  const float bases[] = {0.0f,    1.0f / 255, 1.0f / 65535, 6.0f / 65535, 0.00005f, 0.0000999f,
                         0.0001f, 0.0001001f, 0.001f,       0.3f,         1.0f,     2.5f};
  const float blends[] = {0.0f, 0.5f, 192.0f / 255, 0.9999f, 1.0f};
  // The order of the tests matters: black is decided before the blend of 1 is looked at, so a base
  // of 0 under white gives 0 and not 1. Past both tests the divisor cannot be zero; 0.3 under 0.5
  // gives 0.3 / 0.5 = 0.6.
  const auto dodge = [](float b, float s) {
    if (b <= 0.0001f) return 0.0f;
    if (s >= 1.0f) return 1.0f;
    return std::min(b / (1.0f - s), 1.0f);
  };
  for (const bool hdr : {false, true}) {
    ps::FlagScope flags(hdr, false);
    for (const float b : bases) {
      for (const float s : blends) {
        const std::string at = std::to_string(b) + " under " + std::to_string(s) + (hdr ? " (HDR)" : "");
        EXPECT_EQ(ps::blend_rgb(BlendMode::ColorDodge, {b, b, b}, {s, s, s})[0], dodge(b, s)) << at;
        EXPECT_EQ(ps::composite(BlendMode::ColorDodge, {b, b, b, 1}, {s, s, s, 1}, 1)[0], dodge(b, s)) << at;
        // At fill 0.5 the blend colour is halved before the dodge, so white acts as 0.5 and a base
        // of 0.3 ends at 0.6 instead of 1. The opaque backdrop keeps coverage from mixing into the
        // result.
        EXPECT_EQ(ps::composite_fill(BlendMode::ColorDodge, {b, b, b, 1}, {s, s, s, 1}, 1, 0.5f, 1)[0],
                  dodge(b, s * 0.5f))
            << at;
        // The base of 2.5 is left out here as well, because the comparison with the shared formula
        // is made just for bases within the 0 to 1 range.
        if (b > 0.0001f && b <= 1.0f) {
          EXPECT_EQ(dodge(b, s), color::blend::channel(BlendMode::ColorDodge, b, s, 1.0f)) << at;
        }
      }
    }
  }
  // The 16-bit shadow of 6 stays black under #c0c0c0 and under white; the shared formula dodges it to 24.
  EXPECT_EQ(ps::blend_rgb(BlendMode::ColorDodge, {6.0f / 65535, 0, 0}, {192.0f / 255, 1, 1})[0], 0.0f);
  EXPECT_EQ(ps::blend_rgb(BlendMode::ColorDodge, {6.0f / 65535, 0, 0}, {1, 1, 1})[0], 0.0f);
  // 192 / 255 leaves a divisor of 63 / 255, so 6 grows to 6 × 255 / 63 ≈ 24.3 and rounds to 24.
  EXPECT_EQ(
      std::lround(color::blend::channel(BlendMode::ColorDodge, 6.0f / 65535, 192.0f / 255, 1.0f) * 65535),
      24);
}

TEST(CoreBlend, FillOpacityWeakensTheBlendColourOfFillSensitiveModes) {
  const Rgba opaque{0.4f, 0.4f, 0.4f, 1}, clear{0, 0, 0, 0}, src{0.6f, 0.6f, 0.6f, 1};
  // ColorDodge at fill 0.5 over an opaque backdrop: blend colour halved, result stays opaque.
  const Rgba r = ps::composite_fill(BlendMode::ColorDodge, opaque, src, 1, 0.5f, 1);
  EXPECT_FLOAT_EQ(r[3], 1.0f);
  // The blend colour 0.6 at fill 0.5 becomes 0.3, so the result is 0.4 / 0.7 ≈ 0.571. Over the
  // clear backdrop below, fill shows up as alpha 0.5 instead.
  EXPECT_FLOAT_EQ(r[0], std::min(0.4f / (1.0f - 0.3f), 1.0f));
  EXPECT_FLOAT_EQ(ps::composite_fill(BlendMode::ColorDodge, clear, src, 1, 0.5f, 1)[3], 0.5f);
  // It is not the same as opacity 0.5; for Multiply it is.
  EXPECT_NE(r, ps::composite(BlendMode::ColorDodge, opaque, src, 0.5f));
  EXPECT_EQ(ps::composite_fill(BlendMode::Multiply, opaque, src, 1, 0.5f, 1),
            ps::composite(BlendMode::Multiply, opaque, src, 0.5f));
  // HardMix below full fill: clamp((b − (1 − s)·fill) / (1 − fill), 0, 1) per channel.
  const auto hm = ps::blend_rgb_fill(BlendMode::HardMix, {0.7f, 0.1f, 0.9f}, {0.6f, 0.6f, 0.1f}, 0.5f);
  // The three channels cover the range of the clamp: (0.7 − 0.2) / 0.5 = 1 reaches the top, (0.1 −
  // 0.2) / 0.5 is negative and becomes 0, and (0.9 − 0.45) / 0.5 = 0.9 passes through.
  EXPECT_FLOAT_EQ(hm[0], (0.7f - 0.4f * 0.5f) / 0.5f);
  EXPECT_FLOAT_EQ(hm[1], 0.0f);
  EXPECT_FLOAT_EQ(hm[2], std::min((0.9f - 0.9f * 0.5f) / 0.5f, 1.0f));
}

TEST(CoreBlend, LabMixingOfNormalInLabDocuments) {
  const Rgba green{0, 1, 0, 1}, red{1, 0, 0, 1};
  Rgba lab;
  {
    ps::FlagScope flags(false, true);
    lab = ps::composite(BlendMode::Normal, green, red, 0.5f);
    // Over a transparent backdrop the straight formula applies.
    expect_near(ps::composite(BlendMode::Normal, {0, 0, 0, 0}, red, 0.5f), {1, 0, 0, 0.5f});
  }
  // The flag must fall back when the scope closes, or the tests that follow would mix in Lab too.
  EXPECT_FALSE(ps::lab_mix());
  const auto lg = color::convert::srgb_to_lab(0, 1, 0), lr = color::convert::srgb_to_lab(1, 0, 0);
  const auto want = color::convert::lab_to_srgb(lg[0] * 0.5f + lr[0] * 0.5f, lg[1] * 0.5f + lr[1] * 0.5f,
                                                lg[2] * 0.5f + lr[2] * 0.5f);
  expect_near(lab, {want[0], want[1], want[2], 1}, 1e-5f);
  // A plain mix of red and green would give 0.5 in both channels. Demanding a clear distance from
  // that proves that the Lab path really ran.
  EXPECT_GT(std::fabs(lab[0] - 0.5f) + std::fabs(lab[1] - 0.5f), 0.05f);
}

TEST(CoreBlend, HdrDocumentsDoNotClipAdditiveModes) {
  {
    ps::FlagScope flags(true, false);
    EXPECT_FLOAT_EQ(ps::blend_rgb(BlendMode::LinearDodge, {0.8f, 0.8f, 0.8f}, {0.7f, 0.7f, 0.7f})[0], 1.5f);
  }
  EXPECT_FLOAT_EQ(ps::blend_rgb(BlendMode::LinearDodge, {0.8f, 0.8f, 0.8f}, {0.7f, 0.7f, 0.7f})[0], 1.0f);
}

TEST(CoreBlend, TextGammaSpaceAndItsSetting) {
  const Rgba white{1, 1, 1, 1}, black{0, 0, 0, 0.5f};
  const Rgba g1 = ps::composite_gamma(BlendMode::Normal, white, black, 1, 1.0f);
  // Half-covering black over white must come out lighter at gamma 1.45 than at 1, while alpha
  // stays 1 because the backdrop is opaque.
  const Rgba g145 = ps::composite_gamma(BlendMode::Normal, white, black, 1, 1.45f);
  EXPECT_GT(g145[0], g1[0]);
  EXPECT_FLOAT_EQ(g145[3], 1.0f);
  const float before = ps::text_gamma_setting();
  EXPECT_FLOAT_EQ(before, 1.45f);
  struct Case {
    float in, stored;
  } cases[] = {{3.0f, 2.2f}, {0.5f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.45f}, {1.8f, 1.8f}};
  // The setter holds values to the range 1 to 2.2, so 3 is stored as 2.2 and 0.5 as 1. NaN, which
  // has no place in that order, becomes the default of 1.45.
  for (const auto& c : cases) {
    ps::set_text_gamma_setting(c.in);
    EXPECT_FLOAT_EQ(ps::text_gamma_setting(), c.stored);
  }
  // The setting outlives this test, so it is restored; the expectations above are non-fatal and
  // cannot skip this line.
  ps::set_text_gamma_setting(before);
}

TEST(CoreBlend, BlendIntoNormalIsTheStraightSourceOverOfComposite) {
  Buffer dst = Buffer::uninitialized({0, 0, 16, 1});
  Pixels src(16);
  // The alphas run with periods 4 and 5, so the 16 pixels carry 16 different pairs of backdrop and
  // source coverage, with 0 and 1 among them on both sides.
  for (int i = 0; i < 16; ++i) {
    dst.pixels[i] = {0.05f * i, 0.3f, 1.0f - 0.06f * i, (i % 4) / 3.0f};
    src[i] = {0.9f - 0.05f * i, 0.02f * i, 0.5f, (i % 5) / 4.0f};
  }
  Buffer want = dst;
  for (int i = 0; i < 16; ++i) {
    if (src[i][3] > 0) want.pixels[i] = ps::composite(BlendMode::Normal, dst.pixels[i], src[i], 0.7f);
  }
  blend_into_g(dst, src, BlendMode::Normal, 0.7f, 1.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst.pixels[i], want.pixels[i]) << i;
}

TEST(CoreBlend, DissolveIsFixedByDocumentPosition) {
  const geom::Rect r{0, 0, 200, 100};
  Buffer one = Buffer::transparent(r);
  const Pixels src(one.pixels.size(), Rgba{1, 0, 0, 1});
  blend_into_g(one, src, BlendMode::Dissolve, 0.3f, 1.0f);
  std::size_t shown = 0;
  // Dissolve shows a pixel whole or not at all, so partial alpha would be an error. Opacity 0.3
  // sets the share shown: about 6000 of the 20000 pixels, give or take 400.
  for (const Rgba& p : one.pixels) {
    EXPECT_TRUE(p[3] == 0.0f || p == Rgba({1, 0, 0, 1}));
    shown += p[3] > 0 ? 1 : 0;
  }
  EXPECT_NEAR(static_cast<double>(shown) / one.pixels.size(), 0.3, 0.02);
  // The same pixels as two tiles.
  for (const geom::Rect half : {geom::Rect{0, 0, 200, 50}, geom::Rect{0, 50, 200, 100}}) {
    Buffer part = Buffer::transparent(half);
    blend_into_g(part, Pixels(part.pixels.size(), Rgba{1, 0, 0, 1}), BlendMode::Dissolve, 0.3f, 1.0f);
    // Both buffers are read by document coordinates. A pattern counted from each buffer's own
    // corner would make the lower tile repeat the upper one and fail here.
    for (std::int32_t y = half.y0; y < half.y1; ++y) {
      for (std::int32_t x = 0; x < 200; ++x) ASSERT_EQ(testing::at(part, x, y), testing::at(one, x, y));
    }
  }
}

}  // namespace
}  // namespace ostrel::compose
