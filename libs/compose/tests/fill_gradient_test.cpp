// Gradient ramps, layout snapping, handles and gradient pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "ostrel/compose/gradient_fill.hpp"
#include "ostrel/compose/gradient_layout.hpp"

namespace ostrel::compose {
namespace {

using color::Color;
using color::ColorMode;
using doc::GradientStyle;
using geom::Rect;

// Checks gradient fills at three levels: colour ramps sampled by position, the layout that fits a
// ramp into a frame (angle, scale and offset, or two handles), and the pixels drawn from both, in
// RGB or in inks. Drawing takes a region and a separate frame; the ramp is laid out in the frame,
// so moving the region must not move the gradient. Several tests run tables of cases that share
// one loop of checks.
Color rgb(float r, float g, float b, float a = 1) {
  return Color{ColorMode::Rgb, {r, g, b, 0}, a};
}

doc::GradientFill black_to_white() {
  doc::GradientFill g;
  g.stops = {{0.0f, rgb(0, 0, 0)}, {1.0f, rgb(1, 1, 1)}};
  return g;
}

// Takes canvas coordinates and subtracts the buffer's origin. In a buffer over {40, 2, 60, 4},
// pixel (50, 3) is at 1 * 20 + 10 = 30. The point must lie inside the rect, as the index is not
// checked.
Rgba pixel(const Buffer& b, std::int32_t x, std::int32_t y) {
  return b
      .pixels[static_cast<std::size_t>(y - b.rect.y0) * b.width() + static_cast<std::size_t>(x - b.rect.x0)];
}

TEST(FillRamp, SolidAndPatternHaveNone) {
  EXPECT_FALSE(gradient_fill::Ramp::make(doc::Fill(rgb(1, 0, 0))));
  EXPECT_FALSE(gradient_fill::Ramp::make(doc::Fill(doc::PatternFill{})));
}

// A midpoint is the place between two stops, as a fraction of their distance, where the colours
// mix half and half; the parts on either side of it are linear. With midpoint 0.25, t = 0.625 is
// halfway from 0.25 to 1, so the mix is 0.5 + 0.5 * 0.5 = 0.75.
TEST(FillRamp, SamplesStopsMidpointsAndOpacity) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, Color>> stops;
    std::vector<float> midpoints;
    // Pairs of position and opacity, which multiply the alpha of the colour. In the fading case
    // the pairs arrive out of order; at 0.25 the opacity is 0.75, and 0.75 * 0.5 gives 0.375.
    std::vector<std::pair<float, float>> opacity;
    float t;
    Rgba want;
  };
  // An empty stop list gives clear black instead of failing. Where two stops share a position,
  // sampling exactly there returns the earlier one, so the hard edge is red at 0.5, not green.
  const std::vector<Case> cases = {
      {"no stops", {}, {}, {}, 0.5f, {0, 0, 0, 0}},
      {"one stop everywhere", {{0.3f, rgb(0.2f, 0.4f, 0.6f)}}, {}, {}, 0.9f, {0.2f, 0.4f, 0.6f, 1}},
      {"before the first", {{0.2f, rgb(1, 0, 0)}, {0.8f, rgb(0, 0, 1)}}, {}, {}, 0.1f, {1, 0, 0, 1}},
      {"past the last", {{0.2f, rgb(1, 0, 0)}, {0.8f, rgb(0, 0, 1)}}, {}, {}, 0.9f, {0, 0, 1, 1}},
      {"plain linear", {{0, rgb(0, 0, 0)}, {1, rgb(1, 1, 1)}}, {0.5f}, {}, 0.25f, {0.25f, 0.25f, 0.25f, 1}},
      {"midpoint 0.25 gives half grey at 0.25",
       {{0, rgb(0, 0, 0)}, {1, rgb(1, 1, 1)}},
       {0.25f},
       {},
       0.25f,
       {0.5f, 0.5f, 0.5f, 1}},
      {"midpoint past the bend",
       {{0, rgb(0, 0, 0)}, {1, rgb(1, 1, 1)}},
       {0.25f},
       {},
       0.625f,
       {0.75f, 0.75f, 0.75f, 1}},
      {"midpoint clamped to 0.05",
       {{0, rgb(0, 0, 0)}, {1, rgb(1, 1, 1)}},
       {0.0f},
       {},
       0.05f,
       {0.5f, 0.5f, 0.5f, 1}},
      {"stops sorted by position",
       {{1, rgb(1, 1, 1)}, {0, rgb(0, 0, 0)}},
       {},
       {},
       0.75f,
       {0.75f, 0.75f, 0.75f, 1}},
      {"equal positions: a hard edge",
       {{0, rgb(0, 0, 0)}, {0.5f, rgb(1, 0, 0)}, {0.5f, rgb(0, 1, 0)}, {1, rgb(0, 0, 1)}},
       {},
       {},
       0.5f,
       {1, 0, 0, 1}},
      {"opacity fades", {{0, rgb(1, 1, 1, 0.5f)}}, {}, {{1, 0}, {0, 1}}, 0.25f, {1, 1, 1, 0.375f}},
      {"opacity held after the last",
       {{0, rgb(1, 1, 1)}},
       {},
       {{0.2f, 1}, {0.6f, 0.4f}},
       0.9f,
       {1, 1, 1, 0.4f}},
  };
  for (const Case& c : cases) {
    doc::GradientFill g;
    g.stops = c.stops;
    g.midpoints = c.midpoints;
    g.opacity_stops = c.opacity;
    const auto ramp = gradient_fill::Ramp::make(doc::Fill(g));
    ASSERT_TRUE(ramp) << c.what;
    const Rgba got = ramp->sample(c.t);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6f) << c.what << " channel " << i;
  }
}

// Snapped ends are turned back into scale and offset. Linear ends 2 and 7 give a length of 5 over
// 10, so scale 0.5, and a centre of 4.5, so offset (4.5 - 5) / 10 = -0.05. Reflected runs from the
// fixed centre 5 to 7, and 2 over the half width 5 gives 0.4.
TEST(FillLayout, SnapsLinearAndReflectedEndsToPixelCorners) {
  const Rect frame{0, 0, 10, 10};
  struct Case {
    const char* what;
    GradientStyle style;
    float scale;
    GradientLayout want;
  };
  // Centre (5, 5), half length 2.75: the linear ends 2.25 and 7.75 land on 2 and 7.
  const std::vector<Case> cases = {
      {"linear", GradientStyle::Linear, 0.55f, {0, 0.5f, -0.05f, 0}},
      {"reflected keeps its centre", GradientStyle::Reflected, 0.55f, {0, 0.4f, 0, 0}},
      {"radial is not snapped", GradientStyle::Radial, 0.55f, {0, 0.55f, 0, 0}},
      {"ends under half a pixel apart", GradientStyle::Reflected, 0.01f, {0, 0.01f, 0, 0}},
  };
  for (const Case& c : cases) {
    const GradientLayout got = fill_layout::gradient_layout(c.style, frame, 0, c.scale, 0, 0);
    EXPECT_NEAR(got.angle, c.want.angle, 1e-5f) << c.what;
    EXPECT_NEAR(got.scale, c.want.scale, 1e-6f) << c.what;
    EXPECT_NEAR(got.offset_x, c.want.offset_x, 1e-6f) << c.what;
    EXPECT_NEAR(got.offset_y, c.want.offset_y, 1e-6f) << c.what;
  }
  const float nan = std::nanf("");
  const GradientLayout kept = fill_layout::gradient_layout(GradientStyle::Linear, frame, nan, 0.55f, 0, 0);
  // NaN never equals itself, hence isnan. The scale is compared exactly because the layout must
  // come back untouched, not snapped to 0.5.
  EXPECT_TRUE(std::isnan(kept.angle));
  EXPECT_EQ(kept.scale, 0.55f);
}

TEST(FillLayout, HandlesRoundTripForEveryStyle) {
  // Neither square nor at the origin, and the two offsets below differ in size and sign, so
  // swapped axes or a lost origin would show.
  const Rect frame{10, 20, 210, 120};
  for (const GradientStyle style : {GradientStyle::Linear, GradientStyle::Radial, GradientStyle::Angle,
                                    GradientStyle::Reflected, GradientStyle::Diamond}) {
    const float angle = 33.0f, scale = 0.8f, ox = 0.1f, oy = -0.2f;
    const auto h = gradient_fill::handles(style, frame, angle, scale, ox, oy);
    // The last argument is the angle to fall back on. It is 0 here, not 33, so the right angle can
    // only come from the handles.
    const GradientLayout back = gradient_fill::from_handles(style, h.start, h.end, frame, 0.0f);
    const int s = static_cast<int>(style);
    EXPECT_NEAR(back.angle, angle, 1e-3f) << s;
    EXPECT_NEAR(back.scale, scale, 1e-5f) << s;
    EXPECT_NEAR(back.offset_x, ox, 1e-5f) << s;
    EXPECT_NEAR(back.offset_y, oy, 1e-5f) << s;
  }
  // Linear handles straddle the centre; the others start at it.
  const auto lin = gradient_fill::handles(GradientStyle::Linear, Rect{0, 0, 100, 50}, 0, 1, 0, 0);
  EXPECT_FLOAT_EQ(lin.start[0], 0);
  EXPECT_FLOAT_EQ(lin.end[0], 100);
  EXPECT_FLOAT_EQ(lin.start[1], 25);
  const auto rad = gradient_fill::handles(GradientStyle::Radial, Rect{0, 0, 100, 50}, 0, 1, 0, 0);
  EXPECT_FLOAT_EQ(rad.start[0], 50);
  EXPECT_FLOAT_EQ(rad.end[0], 100);
  // Handles on one point keep the current angle; the scale floors at half a pixel.
  const auto same =
      gradient_fill::from_handles(GradientStyle::Linear, {5, 5}, {5, 5}, Rect{0, 0, 10, 10}, 45.0f);
  EXPECT_EQ(same.angle, 45.0f);
  // sqrt(200) is the diagonal of the 10 by 10 frame, which runs at 45 degrees, so half a pixel
  // comes to a scale of about 0.0354 and not zero.
  EXPECT_NEAR(same.scale, 0.5f / std::sqrt(200.0f), 1e-6f);
}

TEST(FillGradientPixels, LinearRunsAcrossTheFrameAndBackWhenReversed) {
  doc::GradientFill g = black_to_white();
  const Rect frame{0, 0, 100, 10};
  const Buffer b = gradient_fill::render_quantized(doc::Fill(g), frame, frame, false, 0);
  ASSERT_EQ(b.pixels.size(), 1000u);
  for (const std::int32_t x : {0, 1, 25, 50, 99}) {
    // Expects x / 100, not (x + 0.5) / 100: linear ramps are sampled at the pixel's left edge, so
    // column 0 is pure black and column 99 reaches just 0.99.
    EXPECT_NEAR(pixel(b, x, 3)[0], static_cast<float>(x) / 100.0f, 1e-6f) << x;
    EXPECT_EQ(pixel(b, x, 3)[3], 1.0f);
  }
  g.reverse = true;
  const Buffer r = gradient_fill::render_quantized(doc::Fill(g), frame, frame, false, 0);
  for (const std::int32_t x : {0, 50, 99})
    EXPECT_NEAR(pixel(r, x, 3)[0], 1.0f - static_cast<float>(x) / 100.0f, 1e-6f);
  // A region elsewhere in the same frame continues the same ramp.
  const Buffer part =
      gradient_fill::render_quantized(doc::Fill(black_to_white()), Rect{40, 2, 60, 4}, frame, false, 0);
  EXPECT_EQ(pixel(part, 50, 3), pixel(b, 50, 3));
}

TEST(FillGradientPixels, StylesMeasureFromTheCentre) {
  // Frame 100 × 100 centred on (50, 50): pixel (x, y) is sampled at (x + 0.5, y + 0.5).
  const Rect frame{0, 0, 100, 100};
  struct Case {
    GradientStyle style;
    std::int32_t x, y;
    float want;
  };
  // Angles grow clockwise from the right as fractions of a turn. Pixel (99, 50) is (49.5, 0.5)
  // from the centre: atan(0.5 / 49.5) is 0.0101 radians, or 0.0016 of a turn, and one row higher
  // it wraps to 0.9984. Reflected measures from the pixel's corner; its middle would give 24.5 /
  // 50 = 0.49.
  const std::vector<Case> cases = {
      {GradientStyle::Angle, 99, 50, 0.0016f},    // right of the centre, just below the horizontal
      {GradientStyle::Angle, 99, 49, 0.9984f},    // just above it
      {GradientStyle::Angle, 49, 99, 0.2516f},    // straight below (the centre of pixel 49 is 0.5 left)
      {GradientStyle::Radial, 50, 49, 0.01414f},  // |d| = 0.707 over a radius of 50
      {GradientStyle::Diamond, 60, 59, 0.4f},     // (10.5 + 9.5) / 50
      {GradientStyle::Reflected, 25, 0, 0.5f},    // the corner at 25 lies 25 from the centre: half of 50
  };
  for (const Case& c : cases) {
    doc::GradientFill g = black_to_white();
    g.style = c.style;
    const Buffer b =
        gradient_fill::render_quantized(doc::Fill(g), Rect{c.x, c.y, c.x + 1, c.y + 1}, frame, false, 0);
    EXPECT_NEAR(b.pixels[0][0], c.want, 1e-4f) << static_cast<int>(c.style) << " at " << c.x << "," << c.y;
  }
}

// Rounding needs three things together: dither set on the gradient, the flag argument true and a
// level count above zero. The test takes them away one at a time.
TEST(FillGradientPixels, DitherQuantisesOnlyWhenAsked) {
  doc::GradientFill g = black_to_white();
  const Rect frame{0, 0, 300, 4};
  // Counts colour values that are not a whole number of levels, leaving out alpha. The 1e-3 slack
  // absorbs float error; an unrounded 1 / 300 gives 0.85 of a level and counts.
  const auto off_grid = [](const Buffer& b, float levels) {
    int n = 0;
    for (const Rgba& p : b.pixels) {
      for (int c = 0; c < 3; ++c) n += std::fabs(p[c] * levels - std::round(p[c] * levels)) > 1e-3f;
    }
    return n;
  };
  const Buffer plain = gradient_fill::render_quantized(doc::Fill(g), frame, frame, true, 255);
  EXPECT_GT(off_grid(plain, 255), 0) << "without dither nothing is quantised";
  g.dither = true;
  const Buffer dithered = gradient_fill::render_quantized(doc::Fill(g), frame, frame, true, 255);
  EXPECT_EQ(off_grid(dithered, 255), 0);
  const Buffer deep = gradient_fill::render_quantized(doc::Fill(g), frame, frame, true, 32768);
  EXPECT_EQ(off_grid(deep, 32768), 0);
  const Buffer unquantised = gradient_fill::render_quantized(doc::Fill(g), frame, frame, false, 255);
  EXPECT_GT(off_grid(unquantised, 255), 0);
  // No levels to round to: left unquantised rather than NaN.
  EXPECT_EQ(gradient_fill::render_quantized(doc::Fill(g), frame, frame, true, 0).pixels, unquantised.pixels);
  // The noise is fixed per pixel and never pushes a channel out of 0..1.
  EXPECT_EQ(gradient_fill::render_quantized(doc::Fill(g), frame, frame, false, 0).pixels, unquantised.pixels);
  // Values near 0 and 1 are where added noise could leave the range. Alpha gets no noise and must
  // stay exactly 1.
  for (const Rgba& p : unquantised.pixels) {
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(p[c] >= 0.0f && p[c] <= 1.0f);
    EXPECT_EQ(p[3], 1.0f);
  }
}

TEST(FillCmyk, SolidAndGradientInInksPatternNone) {
  const Rect region{0, 0, 64, 2};
  EXPECT_FALSE(
      gradient_fill::render_cmyk_fill(doc::Fill(doc::PatternFill{}), region, region, color::SampleType::U8));

  const Color ink{ColorMode::Cmyk, {0.2f, 0.4f, 0.6f, 0.8f}, 0.5f};
  const auto solid = gradient_fill::render_cmyk_fill(doc::Fill(ink), region, region, color::SampleType::F32);
  ASSERT_TRUE(solid);
  // The surface takes the requested sample type and carries alpha, so a pixel reads as five
  // floats: four inks, then alpha.
  EXPECT_EQ(solid->format(), (color::PixelFormat{ColorMode::Cmyk, color::SampleType::F32, true}));
  std::array<float, 5> px{};
  solid->read_pixel(10, 1, px);
  EXPECT_EQ(px, (std::array<float, 5>{0.2f, 0.4f, 0.6f, 0.8f, 0.5f}));
  // Column 64 is one past the region. The array still holds the earlier pixel, so zeros here mean
  // the read overwrote all five channels.
  solid->read_pixel(64, 1, px);
  EXPECT_EQ(px, (std::array<float, 5>{}));

  // Cyan to black with K fixed: halfway holds half of each ink, which no trip through RGB would give.
  doc::GradientFill g;
  g.stops = {{0, Color{ColorMode::Cmyk, {1, 0, 0, 0.5f}, 1}},
             {1, Color{ColorMode::Cmyk, {0, 0, 0, 0.5f}, 1}}};
  const Rect frame{0, 0, 64, 2};
  const auto grad = gradient_fill::render_cmyk_fill(doc::Fill(g), frame, frame, color::SampleType::F32);
  ASSERT_TRUE(grad);
  // Column 32 of 64 is position 0.5, so cyan is halfway from 1 to 0, while K is 0.5 at both stops
  // and stays there.
  grad->read_pixel(32, 0, px);
  EXPECT_NEAR(px[0], 0.5f, 1e-6f);
  EXPECT_NEAR(px[3], 0.5f, 1e-6f);
  EXPECT_EQ(px[4], 1.0f);
  grad->read_pixel(0, 1, px);
  EXPECT_NEAR(px[0], 1.0f, 1e-6f);
}

}  // namespace
}  // namespace ostrel::compose
