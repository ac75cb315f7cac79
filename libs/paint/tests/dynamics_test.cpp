// Dab placement, smoothing and dynamics on small strokes, checked against values worked out by hand
// or by a plain re-statement of the rule.

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/paint/dynamics.hpp"

namespace ostrel::paint {
namespace {

// Pressure size and smoothing are switched off so that dabs follow the given points exactly and
// have a radius of size / 2; a test then turns on just the dynamics it is about.
brush::BrushSettings plain(float size, float spacing) {
  brush::BrushSettings b;
  b.size = size;
  b.spacing = spacing;
  b.pressureSize = false;
  b.smoothing.enabled = false;
  return b;
}

// Points that leave out the time all carry 0, which the walk treats as having no time stamps.
StrokePoint pt(double x, double y, double time = 0.0, float pressure = 1.0f) {
  StrokePoint p;
  p.x = x;
  p.y = y;
  p.time = time;
  p.pressure = pressure;
  return p;
}

// Runs the whole stroke in one go, including the finishing step, and returns the main dabs without
// the dual ones.
std::vector<Dab> run(const brush::BrushSettings& b, std::vector<StrokePoint> points) {
  return dabs(Stroke{std::move(points), b});
}

std::vector<std::pair<double, double>> centres(const std::vector<Dab>& ds) {
  std::vector<std::pair<double, double>> out;
  for (const Dab& d : ds) out.emplace_back(d.x, d.y);
  return out;
}

// The generator's random numbers, restated from the rule.
std::uint64_t mix(std::uint64_t z) {
  // Unsigned arithmetic wraps modulo 2^64, so the overflow here and in the products below is
  // defined and part of the result.
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

TEST(UnitRandom, MatchesTheHashAndStaysBelowOne) {
  // The largest n makes the product with the multiplier wrap.
  for (std::uint64_t n : {0ULL, 1ULL, 77ULL, ~0ULL}) {
    const std::uint64_t z = mix(mix((n * 0xD1B54A32D192ED03ULL) ^ 0x8CB92BA72F3D8DD7ULL) ^ 42);
    const float r = unit_random(n, 0x8CB92BA72F3D8DD7ULL, 42);
    // Shifting by 40 leaves 24 bits, which a float holds exactly, and 16777216 is 2^24. The
    // largest result is therefore 1 - 2^-24; with more bits kept, rounding could reach 1.
    EXPECT_EQ(r, static_cast<float>(z >> 40) / 16777216.0f);
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, 1.0f);
  }
}

TEST(DabWalk, OnePointStrokeGivesOneDabAtItWhenFinished) {
  brush::BrushSettings b = plain(20, 0.25f);
  DabGenerator g(b, 1.0f);
  std::vector<Dab> d, dual;
  const StrokePoint p = pt(3, 4);
  // A lone point is held back, because the first dab takes its direction from the first segment.
  // Only finish() knows that no second point will come and emits the dab.
  g.push(std::span(&p, 1), d, dual);
  EXPECT_TRUE(d.empty());
  g.finish(d, dual);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].x, 3.0);
  EXPECT_EQ(d[0].y, 4.0);
  EXPECT_EQ(d[0].radius, 10.0f);

  // Without scatter jitter the count just repeats the dab at the same step, so the size of the
  // list shows the clamped count.
  b.scattering.enabled = true;
  b.scattering.count = 40;  // more than 16 counts as 16
  EXPECT_EQ(run(b, {pt(3, 4)}).size(), 16u);
  b.scattering.count = 0;  // 0 counts as 1
  EXPECT_EQ(run(b, {pt(3, 4)}).size(), 1u);
}

TEST(DabWalk, DistanceSpacingCarriesTheRemainderAcrossSegments) {
  // Size 20 at spacing 0.25: a dab every 5 pixels from the first point, whatever the segments.
  const auto d = run(plain(20, 0.25f), {pt(0, 0), pt(7, 0), pt(12, 0), pt(23, 0)});
  // The segment ending at 7 leaves 2 pixels over from the dab at 5, so the next dab falls 3 pixels
  // into the second segment, at 10. The last 3 pixels, from 20 to 23, are too short for another
  // dab.
  std::vector<std::pair<double, double>> want;
  for (int x = 0; x <= 20; x += 5) want.emplace_back(x, 0.0);
  EXPECT_EQ(centres(d), want);
  EXPECT_EQ(d[0].serial, 0u);
  EXPECT_EQ(d.back().serial, want.size() - 1);

  // A first dab carries the first segment's direction: straight down the screen is −90°.
  brush::BrushSettings b = plain(20, 0.25f);
  b.shapeDynamics.enabled = true;
  b.shapeDynamics.angle.control = brush::Control::Direction;
  const auto down = run(b, {pt(0, 0), pt(0, 10)});
  ASSERT_EQ(down.size(), 3u);
  // Screen y grows downwards while angles grow anticlockwise, hence the minus sign.
  EXPECT_FLOAT_EQ(down[0].angle, -static_cast<float>(M_PI) / 2.0f);

  // A tiny brush still advances half a pixel per dab.
  EXPECT_EQ(run(plain(1, 0.1f), {pt(0, 0), pt(2, 0)}).size(), 5u);
}

TEST(DabWalk, PressureSizeShrinksDabsAndTheirSpacing) {
  brush::BrushSettings b = plain(20, 0.25f);
  b.pressureSize = true;
  // Pressure 0.5 halves the size to 10, and the spacing follows the reduced size: 10 × 0.25 = 2.5
  // pixels. Ten pixels give the first dab and four more.
  const auto d = run(b, {pt(0, 0, 0, 0.5f), pt(10, 0, 0, 0.5f)});
  ASSERT_EQ(d.size(), 5u);
  for (std::size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i].x, 2.5 * static_cast<double>(i));
    EXPECT_EQ(d[i].radius, 5.0f);
  }
}

TEST(DabWalk, AliasedSmallBrushStepsFromPixelToPixel) {
  brush::BrushSettings b = plain(1, 0.25f);
  b.aliased = true;
  const auto d = run(b, {pt(0.5, 0.5), pt(5.5, 2.5)});
  // One dab per column along the longer axis, with y rounded to a pixel centre: the slope of 0.4
  // gives offsets 0, 0.4, 0.8, 1.2, 1.6 and 2, which round to 0, 0, 1, 1, 2 and 2.
  const std::vector<std::pair<double, double>> want{{0.5, 0.5}, {1.5, 0.5}, {2.5, 1.5},
                                                    {3.5, 1.5}, {4.5, 2.5}, {5.5, 2.5}};
  EXPECT_EQ(centres(d), want);

  // An even diameter steps on pixel corners.
  b.size = 2;
  // Size 2 at spacing 0.5 is a step of one pixel, and the centres stay on whole numbers instead of
  // halves.
  b.spacing = 0.5f;
  const auto even = run(b, {pt(0, 0), pt(3, 0)});
  const std::vector<std::pair<double, double>> want_even{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  EXPECT_EQ(centres(even), want_even);
}

TEST(DabWalk, TimeSpacingPlacesADabEveryEightMillisecondsWithinABudget) {
  brush::BrushSettings b = plain(20, 0.25f);
  // With distance spacing off, time stamps drive the walk if the points have them.
  b.spacingEnabled = false;
  // 80 ms hold ten steps of 8 ms, well inside the budget of 2 × 20 dabs that the distance allows.
  EXPECT_EQ(run(b, {pt(0, 0, 0), pt(20, 0, 80)}).size(), 1u + 10u);
  // Two pixels in 80 ms: at most ceil(2 × 2) = 4, and the carried time falls to 48 mod 8 = 0.
  const auto d = run(b, {pt(0, 0, 0), pt(2, 0, 80), pt(4, 0, 84)});
  // The last segment brings 4 ms to an empty carry, short of the 8 ms needed, so it adds no dab.
  EXPECT_EQ(d.size(), 1u + 4u);
  // The carried time reaches 8 again 8 ms later.
  EXPECT_EQ(run(b, {pt(0, 0, 0), pt(2, 0, 80), pt(4, 0, 88)}).size(), 1u + 4u + 1u);
  // Without time stamps the walk spaces by distance.
  EXPECT_EQ(run(b, {pt(0, 0), pt(20, 0)}).size(), 5u);
}

TEST(DabWalk, BuildUpAddsDabsWithTimeEvenWithoutMoving) {
  brush::BrushSettings b = plain(20, 0.25f);
  b.buildUp = true;
  b.buildUpRate = 10;  // every 100 ms
  // The same place twice: the first dab only, then build-up at the same place.
  EXPECT_EQ(run(b, {pt(1, 1, 0), pt(1, 1, 0)}).size(), 1u);
  // The pen rests, so distance spacing adds nothing after the first dab and the count shows
  // build-up alone.
  const auto still = run(b, {pt(1, 1, 0), pt(1, 1, 250), pt(1, 1, 300)});
  // 250 ms: two dabs, 50 carried; 50 more: a third.
  EXPECT_EQ(still.size(), 1u + 2u + 1u);
  // More than four intervals at once give exactly one dab at the new point and clear the carry.
  const auto jump = run(b, {pt(1, 1, 0), pt(1, 1, 50), pt(1, 1, 550), pt(1, 1, 600)});
  // The jump of 500 ms exceeds 4 × 100 ms and yields a single dab. The final 50 ms yield none,
  // which shows that the carry was cleared: a leftover 50 would have completed another interval.
  EXPECT_EQ(jump.size(), 1u + 0u + 1u + 0u);

  // Moving: the build-up dabs follow the segment's spaced dabs, placed by time.
  const auto moving = run(b, {pt(0, 0, 0), pt(10, 0, 250)});
  // The first dab, the spaced dabs at 5 and 10, then the build-up dabs at 100 and 200 ms. The list
  // is in order of emission, so x falls back from 10 to 4.
  ASSERT_EQ(moving.size(), 1u + 2u + 2u);
  EXPECT_EQ(moving[3].x, 4.0);  // t = 100/250
  EXPECT_EQ(moving[4].x, 8.0);
}

TEST(Smoothing, PulledStringWaitsUntilThePenLeavesTheRadius) {
  brush::Smoothing s;
  s.enabled = true;
  s.amount = 0.5f;
  s.pulledString = true;
  s.adjustForZoom = true;
  // The string's length is set in screen terms: amount 0.5 gives 50 pixels at zoom 1, and at zoom
  // 2 the same string spans 25 canvas pixels.
  for (const auto& [zoom, radius] : {std::pair{1.0f, 50.0}, std::pair{2.0f, 25.0}}) {
    Smoother sm(s, zoom);
    std::vector<StrokePoint> out;
    sm.push(pt(0, 0), out);
    sm.push(pt(radius, 0), out);
    // A pen exactly at the radius does not pull yet; the one point in the list is the first
    // sample, which passes straight through.
    EXPECT_EQ(out.size(), 1u);
    sm.push(pt(radius + 10, 0, 5, 0.25f), out);
    ASSERT_EQ(out.size(), 2u);
    // The pen is 10 pixels past the radius, so the brush is dragged 10 pixels and trails by the
    // full radius. Pressure and time are taken from the new sample, not blended with the first.
    EXPECT_EQ(out[1].x, 10.0);
    EXPECT_EQ(out[1].pressure, 0.25f);
    EXPECT_EQ(out[1].time, 5.0);
  }
}

TEST(Smoothing, TimeFollowingKeepsFivePercentPerSixteenMilliseconds) {
  brush::Smoothing s;
  s.enabled = true;
  s.amount = 1.0f;
  // Catch-up is off so that the brush moves only when the pen does.
  s.catchUp = false;
  Smoother sm(s, 1.0f);
  std::vector<StrokePoint> out;
  sm.push(pt(0, 0, 0), out);
  sm.push(pt(100, 0, 16), out);
  ASSERT_EQ(out.size(), 2u);
  // The exponent is 16 ms / 16 ms = 1, so about 5 of the 100 pixels are covered. The constant is a
  // float widened to double, which differs from the double 0.95 in its last digits, and the
  // comparison below is exact.
  const double k = 1.0 - std::pow(static_cast<double>(0.95f), 1.0);
  EXPECT_EQ(out[1].x, k * 100.0);

  // Two seconds later: 64 sub-steps, each the same fraction of what is left.
  Smoother sm2(s, 1.0f);
  out.clear();
  sm2.push(pt(0, 0, 0), out);
  sm2.push(pt(100, 0, 2000), out);
  // Two seconds hold 125 intervals of 16 ms, but the number of sub-steps stops at 64. With the
  // first sample that makes 65 points.
  ASSERT_EQ(out.size(), 65u);
  const double k2 = 1.0 - std::pow(static_cast<double>(0.95f), 64.0 / 64.0);
  double x = 0.0;
  // Repeats the steps one by one because the exact comparison depends on the same rounding at each
  // step; the closed form 100 × 0.95^64, about 3.75 pixels left, is only checked to a tolerance.
  for (int i = 0; i < 64; ++i) x += k2 * (100.0 - x);
  EXPECT_EQ(out.back().x, x);
  EXPECT_NEAR(100.0 - x, 100.0 * std::pow(0.95, 64), 0.01);

  // A repeated sample gives nothing without catch-up.
  const std::size_t before = out.size();
  // The brush is still almost 4 pixels short, yet an unmoved pen gives no new point.
  sm2.push(pt(100, 0, 2016), out);
  EXPECT_EQ(out.size(), before);
}

TEST(Smoothing, CatchUpOnEndFinishesAtTheLastSample) {
  brush::BrushSettings b = plain(20, 0.25f);
  b.smoothing.enabled = true;
  b.smoothing.amount = 0.9f;
  b.smoothing.catchUpOnEnd = true;
  const auto d = run(b, {pt(0, 0, 0), pt(50, 0, 16)});
  ASSERT_FALSE(d.empty());
  // Finishing carries the smoothed path on to the last raw sample; with the option off, the stroke
  // ends somewhere behind it.
  EXPECT_EQ(d.back().x, 50.0);
  b.smoothing.catchUpOnEnd = false;
  EXPECT_LT(run(b, {pt(0, 0, 0), pt(50, 0, 16)}).back().x, 50.0);
}

TEST(DabDynamics, SameSeedSameDabsOtherSeedOtherJitterSameSpacing) {
  brush::BrushSettings b = plain(30, 0.2f);
  b.shapeDynamics.enabled = true;
  b.shapeDynamics.size.jitter = 0.5f;
  b.shapeDynamics.angle.jitter = 1.0f;
  b.shapeDynamics.roundness.jitter = 0.7f;
  b.shapeDynamics.flipXJitter = true;
  b.scattering.enabled = true;
  b.scattering.scatter.jitter = 2.0f;
  b.transfer.enabled = true;
  b.transfer.opacity.jitter = 0.5f;
  b.transfer.flow.jitter = 0.5f;
  b.seed = 7;
  const std::vector<StrokePoint> pts{pt(0, 0), pt(40, 30), pt(80, 0)};
  const auto a = run(b, pts);
  EXPECT_EQ(a, run(b, pts));

  // Feeding the points in batches gives the same dabs.
  DabGenerator g(b, 1.0f);
  std::vector<Dab> batched, dual;
  // One point per call makes the generator keep its spacing remainder, direction and serial
  // numbers between calls; losing any of them at a batch border would change the dabs.
  for (const StrokePoint& p : pts) g.push(std::span(&p, 1), batched, dual);
  g.finish(batched, dual);
  EXPECT_EQ(batched, a);

  b.seed = 8;
  const auto c = run(b, pts);
  // Equal counts show that the size jitter does not feed into the spacing. The loop below also
  // relies on this when it indexes both lists.
  ASSERT_EQ(c.size(), a.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The condition adds 1 only where radius, angle and opacity all differ. Single values may
    // coincide by chance, so a majority is enough.
    differ += a[i].radius != c[i].radius && a[i].angle != c[i].angle && a[i].opacity != c[i].opacity;
  }
  EXPECT_GT(differ, a.size() / 2);
}

TEST(DabDynamics, EachDynamicFollowsItsRule) {
  // One dab at a known step, every dynamic on: the values restated from the rules.
  brush::BrushSettings b = plain(40, 0.25f);
  b.seed = 99;
  b.angle = 10;
  b.roundness = 0.8f;
  b.flow = 0.9f;
  b.shapeDynamics.enabled = true;
  b.shapeDynamics.size.control = brush::Control::PenPressure;
  b.shapeDynamics.size.minimum = 0.2f;
  b.shapeDynamics.size.jitter = 0.4f;
  b.shapeDynamics.angle.control = brush::Control::PenPressure;
  b.shapeDynamics.angle.jitter = 0.25f;
  b.shapeDynamics.roundness.jitter = 0.5f;
  b.shapeDynamics.roundness.minimum = 0.1f;
  b.transfer.enabled = true;
  b.transfer.flow.control = brush::Control::PenPressure;
  b.transfer.opacity.jitter = 1.0f;
  b.texture.enabled = true;
  b.texture.eachTip = true;
  b.texture.depth = 0.8f;
  b.texture.depthJitter.jitter = 0.5f;
  const auto d = run(b, {pt(5, 6, 0, 0.5f)});
  ASSERT_EQ(d.size(), 1u);
  const Dab& x = d[0];
  // A lone dab has serial 0. The salt gives each dynamic its own random number from the same
  // serial and seed, so switching one on does not shift the others.
  const auto r = [&](std::uint64_t salt) { return unit_random(0, salt, 99); };

  // Pressure 0.5 is mapped into the range from the minimum to 1: 0.2 + 0.8 × 0.5 = 0.6, or 24
  // pixels before jitter. These expressions keep the generator's grouping, since the results are
  // compared for exact equality.
  const float f = 0.2f + 0.8f * 0.5f;
  const float size = f * 40.0f * std::fmax(1.0f - r(0x8CB92BA72F3D8DD7ULL) * 0.4f, 0.2f);
  EXPECT_EQ(x.radius, size * 0.5f);
  // The control is off and counts as 1, so the second factor is 1 and jitter alone lowers the
  // roundness, to no less than half.
  const float round_factor = std::fmax((1.0f - r(0xA62B82F58DB8A985ULL) * 0.5f) * (0.1f + 0.9f * 1.0f), 0.1f);
  EXPECT_EQ(x.roundness, 0.8f * round_factor);
  // Pressure 0.5 turns the tip by 180°, and the jitter is two-sided, at most 0.25 × 180 = 45°
  // either way. With the brush's own 10° the angle lies between 145° and 235°.
  const float angle = 10.0f + (0.5f * 360.0f + (2.0f * r(0x1972574E5E7B1BAEULL) - 1.0f) * 0.25f * 180.0f);
  EXPECT_EQ(x.angle, angle * 0.017453292f);
  EXPECT_EQ(x.flow, 0.9f * 0.5f);
  EXPECT_EQ(x.opacity, 1.0f - r(0xF28288E0A929FC8FULL));
  // Jitter only reduces the depth: 0.8 times a factor between 0.5 and 1.
  EXPECT_EQ(x.depth, 0.8f * std::fmax(1.0f - r(0x3ED98ECBC49B4F99ULL) * 0.5f, 0.0f));
  EXPECT_EQ(x.wetness, 1.0f);
  EXPECT_EQ(x.tilt_squash, 1.0f);
}

TEST(DabDynamics, PenTiltProjectionAndRoundness) {
  brush::BrushSettings b = plain(20, 0.25f);
  b.shapeDynamics.enabled = true;
  b.shapeDynamics.brushProjection = true;
  b.shapeDynamics.size.control = brush::Control::PenTilt;
  b.shapeDynamics.tiltScale = 1.0f;
  StrokePoint p = pt(0, 0);
  p.tiltX = 60;
  p.rotation = 15;
  const auto d = run(b, {p});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].tilt_angle, std::atan2(-0.0f, 60.0f));
  // The tip is foreshortened by the cosine of the tilt, here cos 60° = 0.5; the floor of 0.05
  // keeps a pen lying flat from squashing it to nothing.
  EXPECT_EQ(d[0].tilt_squash, std::fmax(std::cos(60.0f * 0.017453292f), 0.05f));
  // A tilt of 60° at full tilt scale takes away 60 × 0.5 / 90, a third of the roundness.
  EXPECT_EQ(d[0].roundness, 1.0f * (1.0f - 60.0f * 1.0f * 0.5f / 90.0f));
  EXPECT_EQ(d[0].angle, 15.0f * 0.017453292f);
}

TEST(DabDynamics, ScatterMovesAcrossTheStrokeOrOnBothAxes) {
  brush::BrushSettings b = plain(20, 1.0f);
  b.scattering.enabled = true;
  b.scattering.scatter.jitter = 1.0f;
  b.seed = 3;
  // Along +x the direction is 0: across the stroke is y.
  const auto d = run(b, {pt(0, 0), pt(40, 0)});
  for (const Dab& x : d) {
    // The random number is stretched to the range from -1 to 1 and scaled by the radius, so the
    // offset is at most 10 pixels either way.
    const float a = (2.0f * unit_random(x.serial, 0x4C5705EB1B71530AULL, 3) - 1.0f) * 1.0f * 1.0f * 10.0f;
    EXPECT_EQ(x.y, static_cast<double>(a * std::cos(0.0f)));
    // The spacing is 20, so an x that is still a multiple of 20 was not moved along the stroke.
    EXPECT_EQ(std::fmod(x.x, 20.0), 0.0);
  }
  b.scattering.bothAxes = true;
  for (const Dab& x : run(b, {pt(0, 0), pt(40, 0)})) EXPECT_NE(std::fmod(x.x, 20.0), 0.0);
}

TEST(DabDynamics, ColorDynamicsPerTipOrOnceForTheStroke) {
  brush::BrushSettings b = plain(10, 0.5f);
  b.color = {1.0f, 0.0f, 0.0f, 1.0f};
  b.background = {0.0f, 0.0f, 1.0f, 1.0f};
  b.colorDynamics.enabled = true;
  b.colorDynamics.fgBg.jitter = 1.0f;
  b.colorDynamics.hueJitter = 0.3f;
  b.colorDynamics.perTip = false;
  b.seed = 11;
  const auto once = run(b, {pt(0, 0), pt(50, 0)});
  ASSERT_GT(once.size(), 3u);
  for (const Dab& d : once) EXPECT_EQ(d.color, once[0].color);
  b.colorDynamics.perTip = true;
  const auto per_tip = run(b, {pt(0, 0), pt(50, 0)});
  EXPECT_NE(per_tip[1].color, per_tip[2].color);
  // The stroke colour is the first dab's colour computed with serial 0.
  EXPECT_EQ(per_tip[0].color, once[0].color);

  // Without jitter the colour goes through HSV and back unchanged; a fade to the background at
  // the last fade step is the background.
  b.colorDynamics = {};
  b.colorDynamics.enabled = true;
  b.colorDynamics.fgBg.control = brush::Control::Fade;
  // The spacing is 5 pixels, so the dabs at 0, 5 and 10 have fade values 1, 0.5 and 0; the third
  // is the first to reach the background.
  b.colorDynamics.fgBg.fadeSteps = 2;
  b.color = {0.25f, 0.5f, 0.75f, 1.0f};
  const auto fade = run(b, {pt(0, 0), pt(10, 0)});
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(fade[0].color[k], b.color[k], 1e-6f);
    EXPECT_NEAR(fade[2].color[k], b.background[k], 1e-6f);
  }
}

TEST(DualDabs, OwnSpacingSerialsAndSeed) {
  brush::BrushSettings b = plain(20, 0.25f);
  b.dualBrush.enabled = true;
  b.dualBrush.size = 8;
  b.dualBrush.spacing = 1.0f;
  b.dualBrush.count = 2;
  b.dualBrush.angle = 90;
  DabGenerator g(b, 1.0f);
  std::vector<Dab> d, dual;
  const StrokePoint pts[] = {pt(0, 0), pt(16, 0)};
  g.push(pts, d, dual);
  g.finish(d, dual);
  // The main dabs keep their own step of 5 pixels: 0, 5, 10 and 15.
  EXPECT_EQ(d.size(), 4u);
  ASSERT_EQ(dual.size(), 3u * 2u);  // every 8 px, two per step
  for (std::size_t i = 0; i < dual.size(); ++i) {
    // Dual dabs are numbered on their own from 0, counting both dabs of a step.
    EXPECT_EQ(dual[i].serial, i);
    EXPECT_EQ(dual[i].radius, 4.0f);
    EXPECT_EQ(dual[i].color, (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(dual[i].angle, 90.0f * 0.017453292f);
  }
  // dabs() leaves the dual dabs out.
  EXPECT_EQ(run(b, {pt(0, 0), pt(16, 0)}), d);
}

TEST(DabGeneratorSanitising, NonFiniteAndHugeValuesAreClamped) {
  brush::BrushSettings b = plain(NAN, 0.25f);
  // A NaN size falls back to one pixel.
  EXPECT_EQ(run(b, {pt(0, 0)})[0].radius, 0.5f);
  b.size = 1e9f;
  // The size is capped at 5000 pixels.
  EXPECT_EQ(run(b, {pt(0, 0)})[0].radius, 2500.0f);
  b.size = 20;
  // Zero roundness and a flow above 1 are brought back into range rather than refused.
  b.roundness = 0;
  b.flow = 7;
  EXPECT_EQ(run(b, {pt(0, 0)})[0].roundness, 0.01f);
  EXPECT_EQ(run(b, {pt(0, 0)})[0].flow, 1.0f);
}

TEST(ControlValue, Inputs) {
  StepInput s;
  s.index = 5;
  s.point.pressure = 1.5f;
  s.point.tiltX = 30;
  s.point.tiltY = 40;
  s.point.rotation = -90;
  s.point.wheel = 0.25f;
  using brush::Control;
  EXPECT_EQ(control_value(Control::Off, 10, s), 1.0f);
  EXPECT_EQ(control_value(Control::Fade, 10, s), 0.5f);
  // Zero fade steps count as already faded out, which avoids a division by zero.
  EXPECT_EQ(control_value(Control::Fade, 0, s), 0.0f);
  EXPECT_EQ(control_value(Control::PenPressure, 10, s), 1.0f);
  // The tilt is the length of the (30, 40) vector, 50°, measured against 90°.
  EXPECT_EQ(control_value(Control::PenTilt, 10, s), 1.0f - 50.0f / 90.0f);
  EXPECT_EQ(control_value(Control::StylusWheel, 10, s), 0.25f);
  // -90° wraps to 270°, three quarters of a turn.
  EXPECT_EQ(control_value(Control::Rotation, 10, s), 0.75f);
  // Direction acts through the angle alone; as a plain factor it is neutral, like Off.
  EXPECT_EQ(control_value(Control::Direction, 10, s), 1.0f);
}

}  // namespace
}  // namespace ostrel::paint
