/*
 * Renders small documents holding a colour ramp under one adjustment layer and checks the
 * resulting pixels. One route goes through the full render of the document; the other reads the
 * same ramp, runs adjust::apply_in on it directly and rounds to the depth's steps, and the two
 * must match exactly. Since that only proves that both routes agree, inversion, threshold, mask
 * and opacity are also checked against values worked out in the tests themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::SampleType;
using doc::Layer;
using testing::at;
using testing::document;
using testing::render_all;
namespace da = doc::adjust;

// Right and bottom edges are exclusive, so this covers 64 by 2 = 128 pixels, the size of each
// document rendered here.
constexpr geom::Rect kRamp{0, 0, 64, 2};

// A ramp of distinct colours at the document's depth, opaque in row 0 and half transparent in row 1.
Layer ramp_layer(SampleType depth, ColorMode mode = ColorMode::Rgb) {
  const color::PixelFormat f{mode, depth, true};
  // One more than the mode's colour channels, for the alpha that ends each pixel.
  const std::size_t ch = color::channels(mode) + 1;
  std::vector<float> v;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 64; ++x) {
      const float r = static_cast<float>(x) / 63.0f;
      if (mode == ColorMode::Rgb) {
        // Green falls as red rises. Blue steps by 7 modulo 64, and as 7 and 64 share no factor it
        // takes each of the 64 levels once: x = 10 gives 70 % 64 = 6, so 6/63.
        v.insert(v.end(), {r, 1.0f - r, static_cast<float>((x * 7) % 64) / 63.0f});
      } else {
        v.push_back(r);
      }
      v.push_back(y == 0 ? 1.0f : 0.5f);
    }
  }
  // Guards the interleaved layout before it is written: 4 values for each of 128 pixels in RGB, or
  // 2 in greyscale.
  EXPECT_EQ(v.size(), ch * 128);
  raster::Surface s(f);
  s.write_region(kRamp, v);
  return Layer("ramp", doc::LayerContent(std::move(s)));
}

Layer adjustment(const da::Adjustment& a) {
  return Layer("adjustment", doc::LayerContent(a));
}

// Rounds to the nearest step, halves upwards: 0.3 at 8-bit is 76.5, plus 0.5 and floored is 77,
// giving 77/255. Any depth other than U8 gets 32768 steps.
float quantised(float v, SampleType depth) {
  const float s = depth == SampleType::U8 ? 255.0f : 32768.0f;
  return std::floor(v * s + 0.5f) / s;
}

// The pixels the ramp should show under the adjustment: the evaluation of the document's terms on
// the ramp alone, brought back to the document's depth.
Buffer expected(const Layer& ramp, const da::Adjustment& a, std::optional<float> tone_gamma, SampleType depth,
                ColorMode mode) {
  // The buffer starts without defined contents, so the ramp must be read into it before apply_in
  // works on it in place.
  Buffer b = Buffer::uninitialized(kRamp);
  ramp.content.raster()->read_rgba_into(kRamp, b.pixels);
  adjust::apply_in(a, b, tone_gamma, depth, mode);
  for (Rgba& p : b.pixels) {
    for (float& c : p) c = quantised(c, depth);
  }
  return b;
}

TEST(AdvancedAdjustmentLayer, ChangesThePixelsBelowItAtTheDocumentDepth) {
  da::Levels levels;
  levels.master.in_black = 0.2f;
  levels.master.gamma = 1.6f;
  da::Curves curves;
  curves.master = {{0.0f, 0.0f}, {0.25f, 0.5f}, {1.0f, 1.0f}};
  const da::Adjustment kinds[] = {
      da::Invert{}, da::Posterize{4}, da::Threshold{0.5f},
      levels,       curves,           da::BrightnessContrast{40.0f, 30.0f, false}};
  for (const SampleType depth : {SampleType::U8, SampleType::U16}) {
    for (const da::Adjustment& a : kinds) {
      SCOPED_TRACE(std::string(a.display_name()) + (depth == SampleType::U8 ? " 8-bit" : " 16-bit"));
      const Layer ramp = ramp_layer(depth);
      const Buffer got = render_all(document(64, 2, {ramp, adjustment(a)}, depth));
      const Buffer want = expected(ramp, a, std::nullopt, depth, ColorMode::Rgb);
      ASSERT_EQ(got.pixels.size(), want.pixels.size());
      std::size_t changed = 0;
      for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        ASSERT_EQ(got.pixels[i], want.pixels[i]) << "pixel " << i;
        Rgba below;
        // Reads the single pixel at index i, row by row: i = 70 is x = 6, y = 1, so the rectangle
        // is {6, 1, 7, 2}.
        ramp.content.raster()->read_rgba_into(
            {static_cast<std::int32_t>(i % 64), static_cast<std::int32_t>(i / 64),
             static_cast<std::int32_t>(i % 64 + 1), static_cast<std::int32_t>(i / 64 + 1)},
            std::span<Rgba>(&below, 1));
        // Alpha is the adjustment's to keep.
        EXPECT_EQ(got.pixels[i][3], quantised(below[3], depth));
        if (got.pixels[i] != below) ++changed;
      }
      // A row has 64 pixels, so changes in one row alone cannot pass; this also stops an
      // adjustment that does nothing from passing the equality check.
      EXPECT_GT(changed, 64u);
    }
  }
}

TEST(AdvancedAdjustmentLayer, KindsActAsTheirNamesSay) {
  for (const SampleType depth : {SampleType::U8, SampleType::U16}) {
    const Layer ramp = ramp_layer(depth);
    const float step = depth == SampleType::U8 ? 1.0f / 255.0f : 1.0f / 32768.0f;
    const Buffer inv = render_all(document(64, 2, {ramp, adjustment(da::Invert{})}, depth));
    const Buffer thr = render_all(document(64, 2, {ramp, adjustment(da::Threshold{0.5f})}, depth));
    // Brightness is taken from the ramp rendered alone, so it includes the rounding of the stored
    // values.
    const Buffer ramp_render = render_all(document(64, 2, {ramp}, depth));
    for (std::int32_t x = 0; x < 64; ++x) {
      const float r = static_cast<float>(x) / 63.0f;
      EXPECT_NEAR(at(inv, x, 0)[0], 1.0f - r, 1.5f * step) << x;
      EXPECT_NEAR(at(inv, x, 0)[1], r, 1.5f * step) << x;
      const Rgba t = at(thr, x, 0);
      EXPECT_TRUE(t[0] == t[1] && t[1] == t[2] && (t[0] == 0.0f || t[0] == 1.0f)) << x;
      // Away from the level, the pixel's brightness decides.
      const Rgba p = at(ramp_render, x, 0);
      const float lum = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
      // Close to 0.5, rounding or a small difference in the weights could tip the result either
      // way, so those pixels are skipped.
      if (std::fabs(lum - 0.5f) > 0.05f) {
        EXPECT_EQ(t[0], lum > 0.5f ? 1.0f : 0.0f) << x;
      }
    }
  }
}

TEST(AdvancedAdjustmentLayer, GreyDocumentsEvaluateWithTheirToneGamma) {
  // Exposure works in linear light, so the context's tone gamma of 1.732 shows in the result.
  const da::Adjustment exposure = da::Exposure{0.7f, 0.0f, 1.0f};
  const Layer ramp = ramp_layer(SampleType::U8, ColorMode::Grayscale);
  const Buffer got =
      render_all(document(64, 2, {ramp, adjustment(exposure)}, SampleType::U8, ColorMode::Grayscale));
  const Buffer want = expected(ramp, exposure, 1.732f, SampleType::U8, ColorMode::Grayscale);
  const Buffer srgb = expected(ramp, exposure, std::nullopt, SampleType::U8, ColorMode::Grayscale);
  ASSERT_EQ(got.pixels.size(), want.pixels.size());
  for (std::size_t i = 0; i < got.pixels.size(); ++i) EXPECT_EQ(got.pixels[i], want.pixels[i]) << i;
  // Without this, the test would also pass if the tone gamma had no effect.
  EXPECT_NE(got.pixels, srgb.pixels);
}

TEST(AdvancedAdjustmentLayer, MaskAndOpacityLimitTheChange) {
  const SampleType depth = SampleType::U8;
  const Layer ramp = ramp_layer(depth);
  Layer inv = adjustment(da::Invert{});
  inv.mask = testing::grey_mask(0.0f, 1.0f, {0, 0, 32, 2});
  inv.opacity = 0.5f;
  const Buffer got = render_all(document(64, 2, {ramp, inv}, depth));
  // Two columns inside the masked rectangle and two beyond its edge at x = 32, where the ramp must
  // stay as it was.
  for (const std::int32_t x : {5, 20, 40, 60}) {
    const float r = quantised(static_cast<float>(x) / 63.0f, depth);
    // Halfway between r and 1 - r is 0.5 for any r: x = 5 gives 20/255, its inverse 235/255, and
    // the middle 127.5/255. That falls between two steps, hence the tolerance of one step.
    const float want = x < 32 ? quantised(r + ((1.0f - r) - r) * 0.5f, depth) : r;
    EXPECT_NEAR(at(got, x, 0)[0], want, 1.0f / 255.0f) << x;
  }
}

}  // namespace
}  // namespace ostrel::compose
