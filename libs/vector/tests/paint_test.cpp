/*
 * Builds paints and samples them with at(x, y), comparing the RGBA result with values worked out
 * by hand. Paints come either through Paint::from_fill, which picks the box, sorts the stops and
 * snaps linear and reflected gradients to pixels, or through raw, which sets the gradient's fields
 * directly so that sampling can be tested apart from that preparation. Snapping is checked by
 * reading the built gradient back with gradient_of and recomputing where its ends fall.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "ostrel/vector/paint.hpp"

namespace ostrel::vector {
namespace {

using color::Color;
using color::ColorMode;
using doc::GradientFill;
using doc::GradientStyle;

Color rgb(float r, float g, float b, float a = 1) {
  return {ColorMode::Rgb, {r, g, b, 0}, a};
}

const Color kBlack = rgb(0, 0, 0);
const Color kWhite = rgb(1, 1, 1);

GradientFill black_to_white() {
  GradientFill g;
  g.stops = {{0.0f, kBlack}, {1.0f, kWhite}};
  return g;
}

// Returns a copy on purpose: callers pass a temporary Paint and bind the result to a const
// reference, which keeps the copy alive but would dangle if this returned a reference. std::get
// throws when the paint is not a gradient.
Paint::Gradient gradient_of(const Paint& p) {
  return std::get<Paint::Gradient>(p.variant());
}

// A gradient used as built, without the pixel snapping of from_fill.
Paint raw(GradientStyle style, std::vector<std::pair<float, Rgba>> stops, Box box = {0, 0, 100, 100},
          float angle = 0) {
  Paint::Gradient g;
  g.style = style;
  g.stops = std::move(stops);
  g.box = box;
  g.angle = angle;
  return Paint(std::move(g));
}

// Black to white, so each colour channel of a sample equals the gradient position t; the tests
// read t from channel 0.
const std::vector<std::pair<float, Rgba>> kRamp{{0.0f, {0, 0, 0, 1}}, {1.0f, {1, 1, 1, 1}}};

TEST(Paint, SolidAndPatternFills) {
  const Paint solid = Paint::from_fill(doc::Fill(rgb(0.2f, 0.4f, 0.6f, 0.5f)), {}, {});
  // A solid fill ignores both the position and the boxes, so empty boxes will do.
  EXPECT_EQ(solid.at(-1e9, 3.5), (Rgba{0.2f, 0.4f, 0.6f, 0.5f}));
  const Paint grey = Paint::from_fill(doc::Fill(Color{ColorMode::Grayscale, {0.3f, 0, 0, 0}, 0.25f}), {}, {});
  EXPECT_EQ(grey.at(0, 0), (Rgba{0.3f, 0.3f, 0.3f, 0.25f}));
  // A pattern gives the shape no colour of its own.
  const Paint pattern =
      Paint::from_fill(doc::Fill(doc::PatternFill{"Bubbles"}), {0, 0, 10, 10}, {0, 0, 10, 10});
  EXPECT_TRUE(std::holds_alternative<Paint::Transparent>(pattern.variant()));
  EXPECT_EQ(pattern.at(5, 5), (Rgba{0, 0, 0, 0}));
}

TEST(Paint, LinearGradientAcrossItsBox) {
  // Black to white along +x over a 100-pixel box: the sample sits at the pixel's left corner.
  const Box box{0, 0, 100, 10};
  const Paint p = Paint::from_fill(doc::Fill(black_to_white()), box, {0, 0, 1000, 1000});
  EXPECT_EQ(p.at(0.5, 5)[0], 0.0f);
  EXPECT_EQ(p.at(50.5, 5)[0], 0.5f);
  EXPECT_EQ(p.at(100.5, 5)[0], 1.0f);
  // Here t = (−20.5 − 0.5) / 100 = −0.21, which is clamped to the first stop.
  EXPECT_EQ(p.at(-20.5, 5)[0], 0.0f);
  EXPECT_EQ(p.at(50.5, 5)[3], 1.0f);

  GradientFill reversed = black_to_white();
  reversed.reverse = true;
  const Paint r = Paint::from_fill(doc::Fill(reversed), box, {});
  EXPECT_EQ(r.at(0.5, 5)[0], 1.0f);
  EXPECT_EQ(r.at(50.5, 5)[0], 0.5f);

  // A midpoint of 0.25 moves the middle grey to a quarter of the way.
  GradientFill early = black_to_white();
  early.midpoints = {0.25f};
  const Paint m = Paint::from_fill(doc::Fill(early), box, {});
  // x = 25.5 is t = 0.25, exactly the midpoint, so it shows the half-way colour. The bounds below
  // check each side of it: without the moved midpoint, x = 60.5 would give just 0.6.
  EXPECT_EQ(m.at(25.5, 5)[0], 0.5f);
  EXPECT_LT(m.at(12.5, 5)[0], 0.25f + 1e-6f);
  EXPECT_GT(m.at(60.5, 5)[0], 0.6f);
}

TEST(Paint, AlignedGradientsUseTheShapeBoxOthersTheCanvas) {
  const Box shape{0, 0, 100, 10}, canvas{0, 0, 200, 10};
  GradientFill g = black_to_white();
  EXPECT_EQ(Paint::from_fill(doc::Fill(g), shape, canvas).at(50.5, 5)[0], 0.5f);
  g.align = false;
  // The same pixel is 50 / 100 of the way along the shape but 50 / 200 along the canvas.
  EXPECT_EQ(Paint::from_fill(doc::Fill(g), shape, canvas).at(50.5, 5)[0], 0.25f);
}

TEST(Paint, StopsAreSortedStablyByPosition) {
  GradientFill g;
  g.stops = {
      {1.0f, kWhite}, {0.5f, rgb(1, 0, 0)}, {0.0f, kBlack}, {0.5f, rgb(0, 0, 1)}, {-0.0f, rgb(0, 1, 0)}};
  g.opacity_stops = {{1.0f, 0.0f}, {0.0f, 1.0f}};
  const auto& built = gradient_of(Paint::from_fill(doc::Fill(g), {0, 0, 10, 10}, {}));
  // The green stop at −0.0 is listed last but must come before the black one at 0.0, so the order
  // has to tell the two zeros apart, which a plain < does not. The two stops at 0.5 keep their
  // listed order, red then blue.
  const std::vector<std::pair<float, Rgba>> want{{-0.0f, {0, 1, 0, 1}},
                                                 {0.0f, {0, 0, 0, 1}},
                                                 {0.5f, {1, 0, 0, 1}},
                                                 {0.5f, {0, 0, 1, 1}},
                                                 {1.0f, {1, 1, 1, 1}}};
  ASSERT_EQ(built.stops, want);
  // −0.0 == 0.0 holds, so the comparison above cannot see the sign of the position.
  EXPECT_TRUE(std::signbit(built.stops[0].first));
  EXPECT_EQ(built.opacity_stops, (std::vector<std::pair<float, float>>{{0.0f, 1.0f}, {1.0f, 0.0f}}));
}

TEST(Paint, GradientStylesAtKnownPoints) {
  // Box 100 × 100 at angle 0: centre (50, 50), length 100, radial extent 100.
  struct Case {
    GradientStyle style;
    float angle;
    double x, y;
    float t;
  };
  // Linear at 90 degrees runs upwards: 1 − (20.5 − 0.5) / 100 = 0.8. Radial divides the distance
  // from the centre by 50, so 40 gives 0.8; Diamond does so with |dx| + |dy|, (10 + 20) / 50 =
  // 0.6. Reflected starts from the centre, |75 − 50| / 50 = 0.5. Angle grows clockwise on screen:
  // straight down is 0.25 at angle 0, and to the right is 0.25 at angle 90.
  const Case cases[] = {
      {GradientStyle::Linear, 0, 75.5, 10, 0.75f},   {GradientStyle::Linear, 90, 10.5, 20.5, 0.8f},
      {GradientStyle::Radial, 0, 75, 50, 0.5f},      {GradientStyle::Radial, 0, 50, 90, 0.8f},
      {GradientStyle::Radial, 0, 50, 50, 0.0f},      {GradientStyle::Diamond, 0, 60, 70, 0.6f},
      {GradientStyle::Reflected, 0, 75.5, 10, 0.5f}, {GradientStyle::Reflected, 0, 25.5, 10, 0.5f},
      {GradientStyle::Reflected, 0, 50.5, 3, 0.0f},  {GradientStyle::Angle, 0, 50, 70, 0.25f},
      {GradientStyle::Angle, 0, 50, 30, 0.75f},      {GradientStyle::Angle, 90, 70, 50, 0.25f},
  };
  for (const Case& c : cases) {
    const Rgba v = raw(c.style, kRamp, {0, 0, 100, 100}, c.angle).at(c.x, c.y);
    EXPECT_NEAR(v[0], c.t, 1e-6f) << static_cast<int>(c.style) << " at " << c.x << "," << c.y;
  }
}

TEST(Paint, AngleGradientWrapsAtItsDirection) {
  const Paint p = raw(GradientStyle::Angle, kRamp);
  // The points lie 0.01 below and above the start direction, 30 pixels out: about 0.00005 of a
  // turn, so t is just over 0 on one side and just under 1 on the other.
  const float below = p.at(80, 50.01)[0], above = p.at(80, 49.99)[0];
  EXPECT_GT(below, 0.0f);
  EXPECT_LT(below, 0.001f);
  EXPECT_GT(above, 0.999f);
  EXPECT_LT(above, 1.0f);
}

TEST(Paint, StopEdgeCases) {
  // t along x: a 100 × 1 box at angle 0 samples t = (x − 0.5) / 100.
  const Box box{0, 0, 100, 1};
  auto at_t = [](const Paint& p, double t) { return p.at(100 * t + 0.5, 0.5); };

  // Without stops the gradient is fully transparent, while a single stop colours positions on both
  // sides of it.
  EXPECT_EQ(at_t(raw(GradientStyle::Linear, {}, box), 0.5), (Rgba{0, 0, 0, 0}));
  const Paint single = raw(GradientStyle::Linear, {{0.3f, {1, 0, 0, 0.5f}}}, box);
  for (double t : {0.0, 0.3, 0.7, 1.0}) EXPECT_EQ(at_t(single, t), (Rgba{1, 0, 0, 0.5f})) << t;

  // Two stops at one position: a hard edge from red to blue.
  const Paint edge =
      raw(GradientStyle::Linear,
          {{0.0f, {0, 0, 0, 1}}, {0.5f, {1, 0, 0, 1}}, {0.5f, {0, 0, 1, 1}}, {1.0f, {1, 1, 1, 1}}}, box);
  // Each side blends within its own interval: red has reached 0.49 / 0.5 = 0.98 on the left, and
  // blue has moved 0.01 / 0.5 = 0.02 towards white on the right.
  const Rgba left = at_t(edge, 0.49), right = at_t(edge, 0.51);
  EXPECT_NEAR(left[0], 0.98f, 1e-5f);
  EXPECT_EQ(left[2], 0.0f);
  EXPECT_NEAR(right[0], 0.02f, 1e-5f);
  EXPECT_EQ(right[2], 1.0f);

  // Opacity stops fade the alpha along t.
  Paint::Gradient faded = gradient_of(raw(GradientStyle::Linear, kRamp, box));
  faded.opacity_stops = {{0.0f, 1.0f}, {1.0f, 0.0f}};
  const Paint f(faded);
  for (double t : {0.0, 0.25, 0.5, 1.0}) EXPECT_NEAR(at_t(f, t)[3], 1 - t, 1e-6) << t;
}

TEST(Paint, LinearEndsAreSnappedToWholePixels) {
  for (const GradientStyle style : {GradientStyle::Linear, GradientStyle::Reflected}) {
    GradientFill g = black_to_white();
    g.style = style;
    g.angle = 30;
    g.offset = {0.1f, -0.05f};
    const Box box{0, 0, 100.3, 50.7};
    const auto& s = gradient_of(Paint::from_fill(doc::Fill(g), box, {}));
    // A changed angle proves that snapping took place; it may move the direction by less than one
    // degree.
    EXPECT_NE(s.angle, 30.0f);
    EXPECT_NEAR(s.angle, 30.0f, 1.0f);
    // The end (and for a linear gradient the start) now lie on whole pixels.
    const double sx = 100.3, sy = 50.7;
    const double cx = sx / 2 + sx * s.offset.first, cy = sy / 2 + sy * s.offset.second;
    const double th = s.angle * std::numbers::pi / 180, c = std::cos(th), sn = std::sin(th);
    // At 30 degrees the line is min(100.3 / 0.866, 50.7 / 0.5) = 101.4 pixels long before
    // snapping, which would put its end near (104.09, −2.54).
    const double len = std::fmax(std::fmin(sx / std::fabs(c), sy / std::fabs(sn)), 1) * s.scale;
    const double h = len / 2;
    for (const double dir : {1.0, -1.0}) {
      // For a reflected gradient this side is the mirror image of the other, so just the far end
      // has to fall on a pixel and the offset must stay as given.
      if (style == GradientStyle::Reflected && dir < 0) continue;
      // y grows downwards while angles turn counter-clockwise, hence the minus for y.
      const double ex = cx + dir * h * c, ey = cy - dir * h * sn;
      EXPECT_NEAR(ex, std::round(ex), 1e-3) << static_cast<int>(style);
      EXPECT_NEAR(ey, std::round(ey), 1e-3) << static_cast<int>(style);
    }
    if (style == GradientStyle::Reflected) {
      EXPECT_EQ(s.offset, g.offset);
    }
  }
}

TEST(Paint, GradientsThatCannotSnapKeepTheirValues) {
  GradientFill tiny = black_to_white();
  // The gradient line is 1 · 0.001 pixels long; angle, scale and offset must come back exactly as
  // set.
  tiny.scale = 0.001f;
  const auto& t = gradient_of(Paint::from_fill(doc::Fill(tiny), {0, 0, 1, 1}, {}));
  EXPECT_EQ(t.angle, tiny.angle);
  EXPECT_EQ(t.scale, tiny.scale);
  EXPECT_EQ(t.offset, tiny.offset);

  GradientFill odd = black_to_white();
  // A NaN angle passes through unchanged together with the scale, and sampling such a paint merely
  // has to return.
  odd.angle = std::numeric_limits<float>::quiet_NaN();
  odd.scale = 0.37f;
  const Paint p = Paint::from_fill(doc::Fill(odd), {0, 0, 100, 10}, {});
  EXPECT_TRUE(std::isnan(gradient_of(p).angle));
  EXPECT_EQ(gradient_of(p).scale, 0.37f);
  (void)p.at(3.5, 3.5);

  // Radial gradients are not snapped.
  GradientFill radial = black_to_white();
  radial.style = GradientStyle::Radial;
  radial.angle = 33;
  EXPECT_EQ(gradient_of(Paint::from_fill(doc::Fill(radial), {0, 0, 100.3, 10}, {})).angle, 33.0f);
}

TEST(Paint, BoxesBelowOnePixelCountAsOnePixel) {
  // The empty box must behave as (5, 5)–(6, 6), so the size grows from the top-left corner and the
  // centre moves to 5.5. Kept at 5, the centre would give a different colour at x = 5.5.
  const Paint zero = raw(GradientStyle::Radial, kRamp, {5, 5, 5, 5});
  const Paint one = raw(GradientStyle::Radial, kRamp, {5, 5, 6, 6});
  const Paint thin = raw(GradientStyle::Radial, kRamp, {5, 5, 5.2, 5.7});
  for (double x : {4.5, 5.5, 6.5}) {
    EXPECT_EQ(zero.at(x, 5.5), one.at(x, 5.5)) << x;
    EXPECT_EQ(thin.at(x, 5.5), one.at(x, 5.5)) << x;
  }
}

TEST(Paint, DitherIsFixedPerPixelAndStaysInRange) {
  auto flat = [](Rgba c) {
    Paint::Gradient g;
    g.stops = {{0.0f, c}};
    g.box = {0, 0, 10, 10};
    g.dither = true;
    return Paint(std::move(g));
  };
  const Paint grey = flat({0.5f, 0.5f, 0.5f, 1});
  // Hash values of pixels (0, 0), (7, 3) and (−1, −1): 0, 62765 and 47969.
  const struct {
    double x, y;
    // The pixel is found by rounding down, so −0.5 belongs to pixel −1, not 0.
    float hash;
  } pixels[] = {{0.5, 0.5, 0}, {7.5, 3.5, 62765}, {-0.5, -0.5, 47969}};
  for (const auto& px : pixels) {
    // The hash shifts the colour by at most half an 8-bit level either way: hash 0 gives 0.5 − 0.5
    // / 255 = 0.49804. The colour channels checked share the shift, and alpha takes none.
    const float want = 0.5f + (px.hash / 65535.0f - 0.5f) / 255.0f;
    const Rgba v = grey.at(px.x, px.y);
    EXPECT_EQ(v[0], want) << px.x;
    EXPECT_EQ(v[2], want) << px.x;
    EXPECT_EQ(v[3], 1.0f);
  }
  const Paint black = flat({0, 0, 0, 1}), white = flat({1, 1, 1, 1});
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Black and white sit at the ends of the range, where an unclamped shift would leave it.
      const Rgba b = black.at(x + 0.5, y + 0.5), w = white.at(x + 0.5, y + 0.5);
      EXPECT_GE(b[0], 0.0f);
      EXPECT_LE(w[0], 1.0f);
      EXPECT_LE(b[0], 0.5f / 255.0f + 1e-7f);
      EXPECT_EQ(grey.at(x + 0.5, y + 0.5), grey.at(x + 0.5, y + 0.5));
    }
  }
}

}  // namespace
}  // namespace ostrel::vector
