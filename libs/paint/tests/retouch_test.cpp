/*
 * Checks the region helpers and the pixel operations behind retouching strokes: mix_back,
 * apply_coverage and Smudge. The tests build small float regions from a per-channel function, run
 * one operation on a fresh surface or region copy, and compare what is read back with values
 * worked out by hand. Regions hold interleaved rows, so a sample's index is pixel times channels
 * plus channel, with alpha last. Smudge differs from the others in that it keeps state between
 * dabs, so the dabs of one stroke must go through the same object in order.
 */
#include "ostrel/paint/retouch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ostrel/color/blend.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::paint {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using color::blend::BlendMode;

// F32 samples hold the written values without quantising, which lets many tests below compare with
// EXPECT_EQ instead of a tolerance.
const PixelFormat kRgbaF{ColorMode::Rgb, SampleType::F32, true};
const PixelFormat kRgbF{ColorMode::Rgb, SampleType::F32, false};

// Calls f with canvas coordinates, not offsets into the rectangle, so a cropped copy can be
// checked against the same function. The rectangle is half-open: x1 and y1 are never visited.
Region region_of(const geom::Rect& rect, std::size_t channels,
                 float (*f)(std::int32_t, std::int32_t, std::size_t)) {
  Region r{{}, rect, channels};
  // The nesting order (row, column, channel) sets the memory layout that Region::at and
  // write_region are used with here; swapping loops would scramble the pixels.
  for (std::int32_t y = rect.y0; y < rect.y1; ++y)
    for (std::int32_t x = rect.x0; x < rect.x1; ++x)
      for (std::size_t k = 0; k < channels; ++k) r.pixels.push_back(f(x, y, k));
  return r;
}

float ramp(std::int32_t x, std::int32_t y, std::size_t k) {
  // Colour values are sixteenths, exact in a float: (1, 2) in channel 1 gives (7 + 6 + 5) % 17 =
  // 1, so 0.0625. A negative sum gives a negative value, since % keeps the sign, which is harmless
  // where samples are only copied.
  return k == 3 ? 0.5f : static_cast<float>((x * 7 + y * 3 + static_cast<std::int32_t>(k) * 5) % 17) / 16.0f;
}

TEST(Region, CropCopiesRowsAndADisjointCropIsEmpty) {
  const Region r = region_of({-3, 2, 5, 9}, 4, ramp);
  const Region c = r.crop({0, 4, 20, 6});
  // The crop is the intersection: x from max(-3, 0) to min(5, 20), y from max(2, 4) to min(9, 6).
  ASSERT_EQ(c.rect, (geom::Rect{0, 4, 5, 6}));
  ASSERT_EQ(c.pixels.size(), 5u * 2u * 4u);
  for (std::int32_t y = 4; y < 6; ++y)
    for (std::int32_t x = 0; x < 5; ++x)
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(c.pixels[c.at(x, y) + k], ramp(x, y, k));
  const Region none = r.crop({100, 100, 110, 110});
  // A disjoint crop gives the default rectangle, not the requested one, but keeps its channel
  // count.
  EXPECT_EQ(none.rect, geom::Rect{});
  EXPECT_TRUE(none.pixels.empty());
  EXPECT_EQ(none.channels, 4u);
}

// base: half-transparent ramp; result: opaque red. mix_back at several opacities.
TEST(MixBack, OpacityIsClampedAndAlphaWeightsTheColour) {
  const geom::Rect rect{0, 0, 4, 3};
  const Region base = region_of(rect, 4, ramp);
  const Region result = region_of(
      rect, 4, [](std::int32_t, std::int32_t, std::size_t k) { return k == 0 || k == 3 ? 1.0f : 0.0f; });
  struct Case {
    float opacity;
    float alpha;  // expected alpha everywhere
  };
  // Expected alpha is 0.5 + h * (1 - 0.5), so h = 0.5 gives 0.75. Opacities below 0 or above 1 act
  // as 0 and 1, and NaN acts as 0.
  for (const Case c : {Case{-2.0f, 0.5f}, Case{0.0f, 0.5f}, Case{0.5f, 0.75f}, Case{1.0f, 1.0f},
                       Case{7.0f, 1.0f}, Case{NAN, 0.5f}}) {
    // The surface starts empty, so at opacity 0 the expected pixels can only have come from base:
    // mix_back writes its mix of the two regions and does not rely on what the surface held.
    raster::Surface s(kRgbaF);
    mix_back(s, base, result, rect, nullptr, false, c.opacity);
    const std::vector<float> out = s.read_region(rect);
    for (std::size_t i = 0; i < rect.area(); ++i) {
      EXPECT_FLOAT_EQ(out[i * 4 + 3], c.alpha) << c.opacity;
      if (c.alpha == 0.5f) {
        // Exact equality, colour included: zero opacity must not send the base through a multiply
        // and divide by alpha that could round it.
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(out[i * 4 + k], base.pixels[i * 4 + k]) << c.opacity;
      }
    }
    if (c.opacity == 0.5f) {
      // A = 0.5, B = 1, h = 0.5: red = (0.5 q + 0.5 (1 − 0.5 q)) / 0.75.
      const float q = base.pixels[0];
      EXPECT_NEAR(out[0], (0.5f * q + 0.5f * (1.0f - 0.5f * q)) / 0.75f, 1e-6f);
    }
  }
}

// Base is fully transparent but still carries colour 0.2, which shows whether hidden colour is
// mixed or replaced.
TEST(MixBack, SelectionWeightsAndTransparencyLock) {
  const geom::Rect rect{0, 0, 2, 1};
  const Region base =
      region_of(rect, 4, [](std::int32_t, std::int32_t, std::size_t k) { return k == 3 ? 0.0f : 0.2f; });
  const Region result = region_of(rect, 4, [](std::int32_t, std::int32_t, std::size_t) { return 1.0f; });
  // Left pixel half selected, right pixel not at all.
  raster::Surface selection(PixelFormat{ColorMode::Grayscale, SampleType::U8, false});
  selection.write_pixel(0, 0, std::vector<float>{128.0f / 255.0f});

  raster::Surface locked(kRgbaF);
  mix_back(locked, base, result, rect, &selection, true, 1.0f);
  std::vector<float> out = locked.read_region(rect);
  // Under the lock the colour moves by selection weight alone, though alpha is 0: 0.2 + 0.502 *
  // 0.8 is about 0.602.
  EXPECT_NEAR(out[0], 0.2f + (128.0f / 255.0f) * 0.8f, 1e-6f);
  EXPECT_EQ(out[3], 0.0f);  // alpha kept under the lock
  EXPECT_EQ(out[4], 0.2f);  // unselected

  raster::Surface free(kRgbaF);
  mix_back(free, base, result, rect, &selection, false, 1.0f);
  out = free.read_region(rect);
  EXPECT_NEAR(out[3], 128.0f / 255.0f, 1e-6f);
  EXPECT_NEAR(out[0], 1.0f, 1e-6f);  // from transparent, the colour is the result's
  EXPECT_EQ(out[7], 0.0f);
}

TEST(ApplyCoverage, EmptyRectTouchesNothingAndZeroOpacityRewritesTheSame) {
  raster::Surface s(kRgbaF);
  const geom::Rect rect{0, 0, 3, 2};
  const Region src = region_of(rect, 4, ramp);
  // The rectangle has zero width, so an empty coverage vector matches its area.
  EXPECT_EQ(apply_coverage(s, {5, 5, 5, 9}, {}, nullptr, false, BlendMode::Normal, src, 1.0f), geom::Rect{});
  EXPECT_TRUE(s.tiles().empty());

  // Swapping x and y makes the old pixels differ from src, so any source colour leaking through at
  // zero opacity would show.
  const Region before =
      region_of(rect, 4, [](std::int32_t x, std::int32_t y, std::size_t k) { return ramp(y, x, k); });
  s.write_region(rect, before.pixels);
  const std::vector<float> coverage(rect.area(), 1.0f);
  // The whole rectangle is still reported as touched, even though the pixels come out the same.
  EXPECT_EQ(apply_coverage(s, rect, coverage, nullptr, false, BlendMode::Normal, src, 0.0f), rect);
  EXPECT_EQ(s.read_region(rect), before.pixels);
}

TEST(ApplyCoverage, LockedTransparencyKeepsAlphaInEveryMode) {
  const geom::Rect rect{0, 0, 2, 1};
  const Region src = region_of(rect, 4, [](std::int32_t, std::int32_t, std::size_t) { return 1.0f; });
  const std::vector<float> coverage(2, 1.0f);
  for (BlendMode mode : {BlendMode::Normal, BlendMode::Multiply, BlendMode::Color}) {
    raster::Surface s(kRgbaF);
    // A transparent pixel and a half-opaque one.
    s.write_region(rect, std::vector<float>{0.3f, 0.3f, 0.3f, 0.0f, 0.4f, 0.5f, 0.6f, 0.5f});
    apply_coverage(s, rect, coverage, nullptr, true, mode, src, 1.0f);
    const std::vector<float> out = s.read_region(rect);
    // Unlike mix_back under its lock, apply_coverage leaves the colour of a fully transparent
    // pixel alone too.
    EXPECT_EQ((std::vector<float>{out[0], out[1], out[2], out[3]}),
              (std::vector<float>{0.3f, 0.3f, 0.3f, 0.0f}));
    EXPECT_EQ(out[7], 0.5f);
  }
}

TEST(ApplyCoverage, NormalWithoutAlphaMovesTowardsTheSource) {
  const geom::Rect rect{0, 0, 1, 1};
  raster::Surface s(kRgbF);
  s.write_region(rect, std::vector<float>{0.0f, 0.5f, 1.0f});
  const Region src{{1.0f, 1.0f, 0.0f}, rect, 3};
  // Coverage times opacity is 0.25, so each channel goes a quarter of the way: 0.5 becomes 0.5 +
  // 0.25 * 0.5 = 0.625. These values are exact in binary.
  apply_coverage(s, rect, std::vector<float>{0.5f}, nullptr, false, BlendMode::Normal, src, 0.5f);
  EXPECT_EQ(s.read_region(rect), (std::vector<float>{0.25f, 0.625f, 0.75f}));
}

Footprint footprint(double x, double y, const geom::Rect& rect, float c) {
  Footprint f;
  f.dab.x = x;
  f.dab.y = y;
  f.rect = rect;
  // Coverage needs one value per pixel of rect; here it is uniform, so no soft edge blurs the
  // expected numbers.
  f.coverage.assign(rect.area(), c);
  return f;
}

TEST(Smudge, StrengthZeroLeavesTheCanvasAndStrengthOneDragsTheFirstPatch) {
  const geom::Rect rect{0, 0, 12, 5};
  const Region canvas =
      region_of(rect, 3, [](std::int32_t x, std::int32_t, std::size_t) { return x < 3 ? 1.0f : 0.0f; });

  Region still = canvas;
  Smudge none{false, 3, std::nullopt, std::nullopt, 0.0f, 1};
  for (int i = 0; i < 5; ++i) none.dab(still, footprint(1.5 + 2 * i, 2.5, {i * 2, 1, i * 2 + 3, 4}, 1.0f));
  EXPECT_EQ(still.pixels, canvas.pixels);

  Region dragged = canvas;
  Smudge full{false, 3, std::nullopt, std::nullopt, 1.0f, 1};
  // Each dab is 3 columns wide and moves by 2, so neighbours overlap by one column and the last
  // covers columns 8 to 10. Column 11 is never reached, hence the bound of the check below.
  for (int i = 0; i < 5; ++i) full.dab(dragged, footprint(1.5 + 2 * i, 2.5, {i * 2, 1, i * 2 + 3, 4}, 1.0f));
  // The white patch under the first dab (columns 0..2) is laid down all along the stroke.
  for (std::int32_t x = 0; x < 11; ++x) EXPECT_EQ(dragged.pixels[dragged.at(x, 2)], 1.0f) << x;
}

TEST(Smudge, FirstPatchRepeatsTheBorderAndAFingerColourWithoutAlphaIsOpaque) {
  const geom::Rect rect{0, 0, 3, 3};
  const Region canvas = region_of(rect, 2, [](std::int32_t x, std::int32_t y, std::size_t k) {
    return k == 1 ? 1.0f : static_cast<float>(x + 3 * y) / 8.0f;
  });
  Region work = canvas;
  // One colour channel plus alpha matches the region's 2 channels. Strength 0 leaves only the
  // pickup to look at.
  Smudge s{true, 1, std::nullopt, std::nullopt, 0.0f, 1};
  s.dab(work, footprint(0.5, 0.5, {0, 0, 1, 1}, 1.0f));
  ASSERT_TRUE(s.pickup);
  // Cell (0, 0) stands at (−1, −1): the corner pixel repeats.
  EXPECT_EQ((*s.pickup)[0], canvas.pixels[0]);
  // The 1x1 dab has a 3x3 pickup, one pixel of margin on each side. Row 1, column 2 therefore
  // stands at (1, 0), and the factor 2 is the channel count.
  EXPECT_EQ((*s.pickup)[(1 * 3 + 2) * 2], canvas.pixels[canvas.at(1, 0)]);

  Region painted = region_of(rect, 2, [](std::int32_t, std::int32_t, std::size_t) { return 0.0f; });
  // The finger colour has a single value for a two-channel region; the missing alpha counts as 1,
  // which the last check reads back from a canvas that began at 0.
  Smudge finger{true, 1, std::vector<float>{0.6f}, std::nullopt, 1.0f, 1};
  finger.dab(painted, footprint(1.5, 1.5, {1, 1, 2, 2}, 1.0f));
  EXPECT_FLOAT_EQ(painted.pixels[painted.at(1, 1)], 0.6f);
  EXPECT_FLOAT_EQ(painted.pixels[painted.at(1, 1) + 1], 1.0f);
}

}  // namespace
}  // namespace ostrel::paint
