/*
 * Runs the mixer, colour replacement and background eraser strokes end to end on a canvas split
 * into two flat colours at x = 32. Most tests drag a hard brush along y = 16 and probe one pixel
 * well inside each half, so the outcome depends on which colour was sampled and when. The mixer
 * also takes a state object that it reads and writes back, so a test wanting a clean brush must
 * pass a new one. The last tests check that the result does not depend on the thread count and
 * that an oversized stroke is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/paint/bg_erase.hpp"
#include "ostrel/paint/mixer.hpp"
#include "ostrel/paint/replace.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::paint {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;

const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};
const PixelFormat kRgbaF{ColorMode::Rgb, SampleType::F32, true};
const PixelFormat kRgb8{ColorMode::Rgb, SampleType::U8, false};
// Starts at the origin, so halves can index pixels without subtracting an offset.
const geom::Rect kCanvas{0, 0, 64, 32};

// A hard round brush dragged along y = 16 from x = 12 to 48.
Stroke line_stroke(std::vector<StrokePoint> points = {{12, 16}, {30, 16}, {48, 16}}) {
  Stroke s;
  s.points = std::move(points);
  s.brush.size = 10.0f;
  s.brush.hardness = 1.0f;
  s.brush.spacing = 0.25f;
  // With pressure off every dab keeps its full 10 pixels, so the stroke covers about y = 11 to 21
  // and the probes at y = 16 lie in its middle.
  s.brush.pressureSize = false;
  return s;
}

// Left half one colour, right half another (both opaque unless given alpha).
raster::Surface halves(const PixelFormat& format, std::array<float, 4> left, std::array<float, 4> right) {
  raster::Surface s(format);
  const std::size_t C = format.channels();
  std::vector<float> px(kCanvas.area() * C);
  for (std::int32_t y = 0; y < kCanvas.y1; ++y) {
    for (std::int32_t x = 0; x < kCanvas.x1; ++x) {
      const auto& c = x < 32 ? left : right;
      // Only the format's own channels are copied, so for kRgb8 the fourth value of each colour is
      // ignored.
      for (std::size_t k = 0; k < C; ++k) px[(static_cast<std::size_t>(y) * kCanvas.x1 + x) * C + k] = c[k];
    }
  }
  s.write_region(kCanvas, px);
  return s;
}

raster::Rgba at(const raster::Surface& s, std::int32_t x, std::int32_t y) {
  return s.rgba(x, y);
}

TEST(MixerStroke, WithoutDabsNothingChangesButTheStateIsWritten) {
  raster::Surface s = halves(kRgba8, {1, 1, 1, 1}, {0, 0, 1, 1});
  const raster::Surface before = s;
  // The starting level of 0.7 is there to be overwritten: a call without dabs must still replace
  // it with 0.
  MixerState state{std::nullopt, std::nullopt, 0.7f};
  EXPECT_EQ(apply_mixer_stroke(s, nullptr, line_stroke({}), {}, state, nullptr, false), geom::Rect{});
  EXPECT_EQ(s, before);
  EXPECT_EQ(state.level, 0.0f);
}

TEST(MixerStroke, ACleanBrushOverNothingDepositsNothingAndPicksUpTheFirstPaint) {
  // Transparent on the left, opaque blue on the right.
  raster::Surface s = halves(kRgbaF, {0, 0, 0, 0}, {0, 0, 1, 1});
  MixerState state;
  const geom::Rect u =
      apply_mixer_stroke(s, nullptr, line_stroke({{4, 16}, {20, 16}}), {}, state, nullptr, false);
  // The returned rectangle reports where dabs fell, not whether a pixel changed.
  EXPECT_FALSE(u.is_empty());
  EXPECT_EQ(at(s, 10, 16), (raster::Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(state.pickup);

  // A second state is needed because the mixer writes into the one it is given; this stroke starts
  // on blue and crosses to the transparent side.
  MixerState dirty;
  apply_mixer_stroke(s, nullptr, line_stroke({{40, 16}, {20, 16}}), {}, dirty, nullptr, false);
  ASSERT_TRUE(dirty.pickup);
  // The picked-up blue stays near 1 although the brush went on over transparent black: those
  // pixels must not darken the carried colour.
  EXPECT_NEAR((*dirty.pickup)[2], 1.0f, 1e-5f);
  // The blue was carried into the transparent half.
  EXPECT_GT(at(s, 27, 16)[3], 0.0f);
  EXPECT_GT(at(s, 27, 16)[2], 0.5f);
}

TEST(MixerStroke, DryBrushLaysOnlyReservoirPaintAndLoadSetsTheDrain) {
  const Stroke stroke = line_stroke();
  // Counting the dabs with the same stroke keeps the expected drain right if brush spacing in
  // line_stroke changes.
  const std::size_t n = dabs(stroke).size();
  ASSERT_GT(n, 3u);
  struct Case {
    float load;
    float level;
  };
  for (const Case c :
       {Case{1.0f, 1.0f}, Case{0.0f, static_cast<float>(std::pow(0.92, static_cast<double>(n)))}}) {
    raster::Surface s = halves(kRgba8, {1, 1, 1, 1}, {1, 1, 1, 1});
    MixerState state{raster::Rgba{1, 0, 0, 1}, std::nullopt, 1.0f};
    MixerSettings settings;
    // With wet at 0 the brush takes nothing from the canvas, so the pickup must remain empty.
    settings.wet = 0.0f;
    settings.load = c.load;
    apply_mixer_stroke(s, nullptr, stroke, settings, state, nullptr, false);
    EXPECT_FALSE(state.pickup);
    EXPECT_NEAR(state.level, c.level, 1e-4f) << c.load;
    // This pixel lies under the first dabs, where even the draining brush is still well loaded.
    // White already has red at 1, so the drop in green is what proves paint was laid.
    const raster::Rgba mid = at(s, 14, 16);
    EXPECT_GT(mid[0], 0.99f);
    EXPECT_LT(mid[1], 0.5f);
  }
}

TEST(MixerStroke, LockedTransparencyColoursButKeepsAlpha) {
  raster::Surface s = halves(kRgbaF, {0.2f, 0.2f, 0.2f, 0}, {0.2f, 0.2f, 0.2f, 0.5f});
  MixerState state{raster::Rgba{1, 0, 0, 1}, std::nullopt, 1.0f};
  apply_mixer_stroke(s, nullptr, line_stroke(), {}, state, nullptr, true);
  EXPECT_EQ(at(s, 20, 16)[3], 0.0f);
  // The colour of a fully transparent pixel changes even though its alpha is locked at 0.
  EXPECT_GT(at(s, 20, 16)[0], 0.2f);
  EXPECT_EQ(at(s, 40, 16)[3], 0.5f);
}

ReplaceOptions to_green() {
  ReplaceOptions o;
  o.color = {0, 1, 0, 1};
  o.mode = ReplaceMode::Color;
  o.tolerance = 0.3f;
  return o;
}

TEST(ColorReplacement, RecoloursOnlyMatchingPixelsAndKeepsAlpha) {
  // Red on the left (half transparent), blue on the right: sampled red under the first dab.
  raster::Surface s = halves(kRgbaF, {1, 0, 0, 0.5f}, {0, 0, 1, 1});
  ReplaceOptions o = to_green();
  // The sample is taken at x = 12, on red, and kept after the stroke crosses into blue, which is
  // outside the tolerance.
  o.sampling = Sampling::Once;
  o.limits = Limits::Discontiguous;
  const geom::Rect u = apply_color_replacement(s, line_stroke(), o, nullptr, false);
  EXPECT_FALSE(u.is_empty());
  const raster::Rgba l = at(s, 20, 16), r = at(s, 40, 16);
  EXPECT_GT(l[1], l[0]);
  EXPECT_EQ(l[3], 0.5f);
  EXPECT_EQ(r, (raster::Rgba{0, 0, 1, 1}));
}

TEST(ColorReplacement, ContiguousNeedsAMatchingCentreAndSwatchOrOpacityDecide) {
  struct Case {
    const char* what;
    Sampling sampling;
    Limits limits;
    float opacity;
    bool left_changes;
  };
  const Case cases[] = {
      // The stroke starts on blue: "once" samples blue, so red stays.
      {"once from the blue side", Sampling::Once, Limits::Contiguous, 1.0f, false},
      {"background swatch red", Sampling::BackgroundSwatch, Limits::Discontiguous, 1.0f, true},
      {"opacity 0", Sampling::BackgroundSwatch, Limits::Discontiguous, 0.0f, false},
  };
  for (const Case& c : cases) {
    raster::Surface s = halves(kRgba8, {1, 0, 0, 1}, {0, 0, 1, 1});
    const raster::Surface before = s;
    ReplaceOptions o = to_green();
    o.sampling = c.sampling;
    o.limits = c.limits;
    o.background = {1, 0, 0, 1};
    // Runs from right to left, so the first dab samples blue.
    Stroke stroke = line_stroke({{48, 16}, {30, 16}, {12, 16}});
    stroke.brush.opacity = c.opacity;
    apply_color_replacement(s, stroke, o, nullptr, false);
    // Only the left half is judged; in the first case the blue half may well be recoloured.
    EXPECT_EQ(at(s, 20, 16) != at(before, 20, 16), c.left_changes) << c.what;
    if (c.opacity == 0.0f) { EXPECT_EQ(s, before) << c.what; }
  }
}

TEST(BackgroundEraser, WithoutAlphaNothingHappens) {
  raster::Surface s = halves(kRgb8, {1, 1, 1, 1}, {0, 0, 0, 1});
  const raster::Surface before = s;
  // Without an alpha channel there is nothing to erase into, so the stroke returns an empty
  // rectangle and leaves the pixels alone.
  EXPECT_EQ(apply_background_eraser(s, line_stroke(), {}, nullptr), geom::Rect{});
  EXPECT_EQ(s, before);
}

TEST(BackgroundEraser, SamplingProtectionAndTolerance) {
  struct Case {
    const char* what;
    Sampling sampling;
    bool protect;
    float tolerance;
    std::array<float, 4> left;
    bool left_erased;
    bool right_erased;
  };
  // White and the 0.5 grey differ by far more than the 0.1 tolerance, so each half matches only
  // its own colour. In the transparent start, "once" finds no colour to sample and does not try
  // again on the grey. A NaN tolerance acts as 0, which flat colours still satisfy.
  const Case cases[] = {
      {"continuous erases what lies under each dab",
       Sampling::Continuous,
       false,
       0.1f,
       {1, 1, 1, 1},
       true,
       true},
      {"the foreground colour is spared", Sampling::Continuous, true, 0.1f, {1, 1, 1, 1}, false, true},
      {"once from a transparent start erases nothing",
       Sampling::Once,
       false,
       0.1f,
       {1, 1, 1, 0},
       false,
       false},
      {"once keeps the first colour", Sampling::Once, false, 0.1f, {1, 1, 1, 1}, true, false},
      {"a NaN tolerance matches exactly", Sampling::Continuous, false, NAN, {1, 1, 1, 1}, true, true},
      {"the swatch decides", Sampling::BackgroundSwatch, false, 0.1f, {1, 1, 1, 1}, false, true},
  };
  for (const Case& c : cases) {
    raster::Surface s = halves(kRgbaF, c.left, {0.5f, 0.5f, 0.5f, 1});
    BackgroundEraserOptions o;
    // The foreground equals the white left half, so turning protection on spares exactly that
    // side.
    o.foreground = {1, 1, 1, 1};
    o.background = {0.5f, 0.5f, 0.5f, 1};
    o.sampling = c.sampling;
    o.protect_foreground = c.protect;
    o.tolerance = c.tolerance;
    apply_background_eraser(s, line_stroke({{12, 16}, {48, 16}}), o, nullptr);
    const raster::Rgba l = at(s, 20, 16), r = at(s, 40, 16);
    if (c.left_erased) {
      // Erased pixels read as zero in colour as well as alpha.
      EXPECT_EQ(l, (raster::Rgba{0, 0, 0, 0})) << c.what;
    } else {
      EXPECT_EQ(l[3], c.left[3]) << c.what;
    }
    EXPECT_EQ(r[3] == 0.0f, c.right_erased) << c.what;
  }
}

// The write-back runs on the pool: a stroke over several bands gives the same pixels on 1 and 8
// threads.
TEST(SpecialStrokes, SamePixelsOnOneAndEightThreads) {
  const auto run = [](std::size_t threads) {
    // Declared before any stroke so that it is alive while all three run.
    base::WorkerLimit limit(threads);
    raster::Surface s = halves(kRgba8, {1, 0, 0, 1}, {0.1f, 0.4f, 0.9f, 1});
    Stroke big = line_stroke({{0, 0}, {300, 200}, {20, 400}});
    big.brush.size = 90.0f;
    // Created inside the lambda, because the mixer changes it; a shared state would give the
    // second run a different start.
    MixerState state{raster::Rgba{0, 1, 0, 1}, std::nullopt, 1.0f};
    apply_mixer_stroke(s, nullptr, big, {}, state, nullptr, false);
    // Each stroke works on the output of the one before, so a difference in any of them carries
    // into the final comparison.
    apply_color_replacement(s, big, to_green(), nullptr, false);
    apply_background_eraser(s, big, {}, nullptr);
    return s;
  };
  EXPECT_EQ(run(1), run(8));
}

TEST(RegionStrokeBudget, AHugeStrokeIsRefusedBeforeAnyWork) {
  Stroke huge = line_stroke({{0, 0}, {100000, 100000}});
  huge.brush.size = 5000.0f;
  // The step is 5000 * 0.01 = 50 pixels over a diagonal of about 141,421, so some 2,800 dabs of up
  // to 25 million pixels each.
  huge.brush.spacing = 0.01f;
  EXPECT_FALSE(check_region_stroke(huge, kRgba8, 2));
  // The ordinary stroke has to pass the same check, or refusing everything would satisfy the test.
  EXPECT_TRUE(check_region_stroke(line_stroke(), kRgba8, 2));
}

}  // namespace
}  // namespace ostrel::paint
