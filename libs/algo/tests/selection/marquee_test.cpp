// Elliptical marquees against the coverage model pixel by pixel, the table merge of two selection
// surfaces, and even-odd polygon masks.
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/selection/invert.hpp"
#include "ostrel/algo/selection/marquee.hpp"
#include "ostrel/algo/selection/polygon.hpp"
#include "support.hpp"

namespace ostrel::algo::selection {
namespace {

using geom::Rect;
using raster::Surface;

// Selection pixels are read as v / 255 in float; rounding after the multiplication restores the
// stored byte, where truncation could land one below it.
std::uint8_t byte_at(const Surface& s, std::int32_t x, std::int32_t y) {
  float v = 0;
  s.read_pixel(x, y, std::span(&v, 1));
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// The coverage model evaluated directly at one pixel.
std::uint8_t ellipse_byte(const Rect& b, std::int32_t x, std::int32_t y, bool aa) {
  const float cx = (static_cast<float>(b.x0) + static_cast<float>(b.x1)) / 2,
              cy = (static_cast<float>(b.y0) + static_cast<float>(b.y1)) / 2,
              rx = (static_cast<float>(b.x1) - static_cast<float>(b.x0)) / 2,
              ry = (static_cast<float>(b.y1) - static_cast<float>(b.y0)) / 2;
  auto in = [&](float px, float py) {
    const float u = (px - cx) / rx, v = (py - cy) / ry;
    // The rim itself counts as inside.
    return u * u + v * v <= 1.0f;
  };
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  // Coverage in sixteenths, so a full pixel is 16 in both modes.
  int n = 0;
  if (!aa) {
    n = in(fx + 0.5f, fy + 0.5f) ? 16 : 0;
  } else if (in(fx, fy) && in(fx + 1, fy) && in(fx, fy + 1) && in(fx + 1, fy + 1)) {
    // An ellipse is convex: with its four corners inside, the whole pixel is inside and needs no
    // samples.
    n = 16;
  } else {
    // A 4 × 4 grid at 1/8, 3/8, 5/8 and 7/8 of the pixel in both directions.
    for (int j = 1; j < 8; j += 2) {
      for (int i = 1; i < 8; i += 2) n += in(fx + static_cast<float>(i) / 8, fy + static_cast<float>(j) / 8);
    }
  }
  return static_cast<std::uint8_t>(std::floor(255.0 * n / 16 + 0.5));
}

TEST(Marquee, EllipseMatchesTheCoverageModel) {
  const Rect canvas{0, 0, 700, 600};
  // A large ellipse inside the canvas, one cut by the left and bottom borders, a single pixel, a
  // sliver 3 pixels wide, and one that fills the canvas.
  const Rect shapes[] = {{10, 20, 600, 580}, {-100, 300, 200, 900}, {3, 3, 4, 4}, {50, 50, 53, 250}, {0, 0, 700, 600}};
  for (const Rect& b : shapes) {
    for (const bool aa : {true, false}) {
      const Surface s = marquee::ellipse_surface(b, canvas, aa);
      for (std::int32_t y = canvas.y0; y < canvas.y1; y += 1) {
        for (std::int32_t x = canvas.x0; x < canvas.x1; x += 1) {
          const std::uint8_t want = b.intersect(canvas).contains(x, y) ? ellipse_byte(b, x, y, aa) : 0;
          ASSERT_EQ(byte_at(s, x, y), want) << b.debug_string() << " aa " << aa << " at " << x << "," << y;
        }
      }
    }
  }
  // The circle has radius 0.5 about (3.5, 3.5). The four outermost samples lie 0.53 from the
  // centre and miss, the other 12 hit, and 255 · 12 / 16 = 191.25 rounds to 191. Without smoothing
  // the centre alone decides, giving 255.
  EXPECT_EQ(byte_at(marquee::ellipse_surface({3, 3, 4, 4}, canvas, true), 3, 3), 191);
  EXPECT_EQ(byte_at(marquee::ellipse_surface({3, 3, 4, 4}, canvas, false), 3, 3), 255);
  EXPECT_TRUE(marquee::ellipse_surface({800, 800, 900, 900}, canvas, true).tiles().empty());
}

TEST(Marquee, LargeCircleSharesItsInteriorTiles) {
  const Rect b{0, 0, 2048, 2048};
  const Surface s = marquee::ellipse_surface(b, b, true);
  // With tiles of 256 pixels, tile (3, 3) starts at 768, and its farthest corner is about 362 from
  // the centre, well within the radius of 1024. It is therefore solid, like tile (4, 4).
  const auto& centre = s.tiles().at({3, 3});
  EXPECT_EQ(centre, s.tiles().at({4, 4}));
  // The nearest corner of this tile, (256, 256), is about 1086 from the centre, so the circle
  // never enters it and nothing is stored.
  EXPECT_FALSE(s.tiles().contains({0, 0}));
  test::expect_same_for_thread_counts([&] { return marquee::ellipse_surface(b, b, true); });
}

TEST(Marquee, CombineSurfacesAppliesTheRuleAndSharesTiles) {
  const Rect canvas{0, 0, 700, 520};
  // The two selections meet in no tile: a ends at x = 200, in column 0, and b starts at x = 300,
  // in column 1. That is what lets the sharing checks below expect tiles taken over from one side.
  const Surface a = test::selection_surface({0, 0, 200, 520}, 2);
  const Surface b = test::selection_surface({300, 0, 700, 300}, 9);
  const marquee::Rule rules[] = {marquee::add_rule, marquee::subtract_rule, marquee::intersect_rule};
  for (const auto& rule : rules) {
    const Surface out = marquee::combine_surfaces(a, b, canvas, rule);
    // A step of 3 keeps the scan short and, not dividing 256, still lands on varying offsets
    // within the tiles.
    for (std::int32_t y = 0; y < canvas.y1; y += 3) {
      for (std::int32_t x = 0; x < canvas.x1; x += 3)
        ASSERT_EQ(byte_at(out, x, y), rule(byte_at(a, x, y), byte_at(b, x, y))) << x << "," << y;
    }
  }
  const Surface added = marquee::combine_surfaces(a, b, canvas, marquee::add_rule);
  EXPECT_EQ(added.tiles().at({0, 1}), a.tiles().at({0, 1}));
  EXPECT_EQ(added.tiles().at({1, 0}), b.tiles().at({1, 0}));
  // Subtracting from an empty selection leaves zeros, which must not be stored as tiles.
  const Surface cut = marquee::combine_surfaces(Surface(SELECTION), b, canvas, marquee::subtract_rule);
  EXPECT_TRUE(cut.tiles().empty());
  EXPECT_EQ(marquee::subtract_rule(255, 128), 127);
}

TEST(Polygon, SquaresStarsAndDegenerateOutlines) {
  using P = std::pair<float, float>;
  const Rect r{0, 0, 6, 6};
  for (const bool aa : {true, false}) {
    // Whole-number corners leave no pixel partly covered, so both modes must agree.
    const std::vector<P> square{{1, 1}, {4, 1}, {4, 4}, {1, 4}};
    const auto m = polygon(square, r, aa);
    for (std::int32_t y = 0; y < 6; ++y) {
      for (std::int32_t x = 0; x < 6; ++x)
        EXPECT_EQ(m[static_cast<std::size_t>(y * 6 + x)], (x >= 1 && x < 4 && y >= 1 && y < 4) ? 1.0f : 0.0f);
    }
    // Two points, or three on one line, enclose no area.
    EXPECT_EQ(polygon(std::vector<P>{{0, 0}, {5, 5}}, r, aa), std::vector<float>(36, 0.0f));
    EXPECT_EQ(polygon(std::vector<P>{{0, 2}, {5, 2}, {3, 2}}, r, aa), std::vector<float>(36, 0.0f));
  }
  // The square runs through pixel centres: a side covers half of the pixels it crosses, a corner a
  // quarter.
  const auto half = polygon(std::vector<P>{{0.5f, 0.5f}, {3.5f, 0.5f}, {3.5f, 3.5f}, {0.5f, 3.5f}}, r, true);
  EXPECT_EQ(half[1 * 6 + 1], 1.0f);
  EXPECT_EQ(half[2 * 6 + 2], 1.0f);
  EXPECT_EQ(half[0 * 6 + 1], 0.5f);
  EXPECT_EQ(half[2 * 6 + 3], 0.5f);
  EXPECT_EQ(half[0], 0.25f);
  EXPECT_EQ(half[3 * 6 + 3], 0.25f);
  // A five-pointed star drawn in one stroke leaves its pentagon out.
  std::vector<P> star;
  for (int k = 0; k < 5; ++k) {
    // The angle advances by two fifths of a turn, so the stroke skips a point each time and
    // crosses itself.
    const double a = -M_PI / 2 + k * 4 * M_PI / 5;
    star.emplace_back(static_cast<float>(50 + 45 * std::cos(a)), static_cast<float>(50 + 45 * std::sin(a)));
  }
  const auto s = polygon(star, {0, 0, 100, 100}, true);
  // The middle is wound twice, which even-odd counts as outside. The pixel at (50, 15) lies in the
  // top arm, wound once.
  EXPECT_EQ(s[50 * 100 + 50], 0.0f);
  EXPECT_EQ(s[15 * 100 + 50], 1.0f);
  // Offset rectangles and the chunking of rows give the same values for any thread count.
  const Rect big{-40, 30, 500, 700};
  std::vector<P> blob;
  for (int k = 0; k < 300; ++k) {
    const double a = k * 2 * M_PI / 300;
    // Seven lobes with radii from 140 to 260; one of them reaches to about x = -53, beyond the
    // left border at -40, so clipping is covered as well.
    const double rad = 200 + 60 * std::sin(7 * a);
    blob.emplace_back(static_cast<float>(200 + rad * std::cos(a)), static_cast<float>(350 + rad * std::sin(a)));
  }
  test::expect_same_for_thread_counts([&] { return polygon(blob, big, true); });
}

}  // namespace
}  // namespace ostrel::algo::selection

namespace ostrel::algo::selection {
namespace {

// Inversion against 1 − v pixel by pixel, over a canvas that is not tile aligned and a selection
// that reaches beyond it; an all-white default (a converted surface) inverts to nothing stored.
TEST(Inverse, EveryPixelAgainstOneMinusV) {
  const geom::Rect canvas{0, 0, 300, 270};
  const raster::Surface source = test::selection_surface({-20, 10, 320, 200}, 11);
  const raster::Surface out = inverted(source, canvas);
  const auto before = source.to_interleaved(canvas);
  const auto after = out.to_interleaved(canvas);
  // Pixels the source does not select read as 0 and so become 255, among them the rows above y =
  // 10 and from y = 200 down.
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(after[i], 255 - before[i]) << i;
  // The source is selected here, from x = 300 to 320, but inversion stops at the canvas and the
  // rest reads as 0.
  EXPECT_TRUE(out.to_interleaved({300, 0, 320, 200}) == std::vector<std::uint8_t>(20 * 200, 0));
  test::expect_same_for_thread_counts([&] { return inverted(source, canvas); });

  const float one = 1;
  const raster::Surface white = raster::Surface::with_default(SELECTION, std::span(&one, 1));
  EXPECT_TRUE(inverted(white, canvas).tiles().empty());
}

}  // namespace
}  // namespace ostrel::algo::selection
