/*
 * Checks projective maps, the quad helpers around them, the warps that resample a surface through
 * such a map, and the placement calls that move or warp a source. The first tests compare bare
 * matrices and sizes, while the later ones paint small flat or sparse surfaces, send them through
 * a map and read back colour, alpha and content bounds. Results arrive wrapped: an empty wrapper
 * means refused or cancelled input, which is kept apart from a successful result with nothing in
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "ostrel/algo/placement.hpp"
#include "ostrel/algo/transform.hpp"

namespace ostrel::algo::transform {
namespace {

using geom::Point;
using raster::Surface;

const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};
// No alpha here, so the identity test can see the warp add it; float samples keep values such as x
// / 30 free of 8-bit rounding.
const color::PixelFormat RGBF{color::ColorMode::Rgb, color::SampleType::F32, false};

// Compares the nine entries as they stand, without dividing out a common factor. Two matrices that
// describe the same map at different scales fail here, so what is passed in must already have its
// last entry brought to 1.
void expect_near(const Homography& a, const Homography& b, double tol = 1e-9) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.h[i], b.h[i], tol) << i;
}

TEST(Homography, QuadsAndInverse) {
  expect_near(*Homography::rect_to_quad(0, 0, 1, 1, {Point{0, 0}, {1, 0}, {1, 1}, {0, 1}}), Homography{});
  expect_near(*Homography::rect_to_quad(10, 20, 30, 60, {Point{10, 20}, {30, 20}, {30, 60}, {10, 60}}),
              Homography{});
  // The diagonals share their sums, (0, 0) + (12, 12) = (10, 2) + (2, 10), so this is a
  // parallelogram and the map is affine. The perspective terms must come out as exactly 0, not
  // merely small.
  const auto para = Homography::rect_to_quad(0, 0, 10, 10, {Point{0, 0}, {10, 2}, {12, 12}, {2, 10}});
  ASSERT_TRUE(para);
  EXPECT_EQ(para->h[6], 0);
  EXPECT_EQ(para->h[7], 0);
  EXPECT_EQ(para->h[8], 1);
  // A perspective quad: the corners land where they were asked to.
  const std::array<Point, 4> q{Point{5, 3}, {50, 10}, {40, 45}, {2, 30}};
  const auto h = Homography::rect_to_quad(10, 20, 30, 60, q);
  ASSERT_TRUE(h);
  const Point corners[4] = {{10, 20}, {30, 20}, {30, 60}, {10, 60}};
  for (int i = 0; i < 4; ++i) {
    const Point p = h->apply(corners[i]);
    EXPECT_NEAR(p.x, q[i].x, 1e-9);
    EXPECT_NEAR(p.y, q[i].y, 1e-9);
  }
  // The product is held against the identity with no rescaling, so a leftover common factor would
  // fail as surely as a wrong inverse.
  expect_near(h->mul(*h->inverse()), Homography{}, 1e-9);
  // A rectangle of zero width has no map onto a quad.
  EXPECT_FALSE(Homography::rect_to_quad(0, 0, 0, 1, q));
  EXPECT_FALSE(
      Homography::rect_to_quad(0, 0, 1, 1, {Point{0, 1}, {1, 0}, {2, 0}, {3, 0}}));  // q1, q2, q3 in line
  // The determinant is 1e-7 · 1e-6 = 1e-13, which is not zero, yet the inverse is refused.
  EXPECT_FALSE((Homography{{1e-7, 0, 0, 0, 1e-6, 0, 0, 0, 1}}.inverse()));
}

TEST(Homography, QuadTests) {
  EXPECT_TRUE(convex_quad({Point{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  // The same square walked the other way round is refused: winding counts, not only shape.
  EXPECT_FALSE(convex_quad({Point{0, 0}, {0, 10}, {10, 10}, {10, 0}}));
  EXPECT_TRUE(convex_quad({Point{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  // With sides of 0.5 the cross product at each corner is 0.25, against 1 for the accepted unit
  // square above, so very small quads are refused although they are convex.
  EXPECT_FALSE(convex_quad({Point{0, 0}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}}));
  // The edges (10, 0) and (10, 0.001) have a cross product of only 0.01: a corner this flat does
  // not count as convex.
  EXPECT_FALSE(convex_quad({Point{0, 0}, {10, 0}, {20, 0.001}, {0, 10}}));
  EXPECT_FALSE(quad_to_rect({Point{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0, 10));
  EXPECT_FALSE(quad_to_rect({Point{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 10, NAN));
  // The quad is already a 10 × 5 rectangle, so the map is only the move that brings its first
  // corner (3, 4) to the origin.
  expect_near(*quad_to_rect({Point{3, 4}, {13, 4}, {13, 9}, {3, 9}}, 10, 5),
              Homography{{1, 0, -3, 0, 1, -4, 0, 0, 1}});
  // Each size is the mean of two opposite edges: the top is 100 and the bottom 200, giving a width
  // of 150, and both slanted sides are hypot(50, 60) long.
  const auto [w, h] = quad_size({Point{50, 0}, {150, 0}, {200, 60}, {0, 60}});
  EXPECT_NEAR(w, 150, 1e-12);
  EXPECT_NEAR(h, (std::hypot(50, 60) * 2) / 2, 1e-12);
  EXPECT_FALSE(warp_corners({0, 0, 0, 5}, Homography{}));
  // Names match by exact case, and one that is not recognised falls back to bicubic instead of
  // failing.
  EXPECT_EQ(parse_interp("Nearest"), Interp::Bicubic);
  EXPECT_EQ(parse_interp("nearestNeighbor"), Interp::Nearest);
  EXPECT_EQ(parse_interp("bilinear"), Interp::Bilinear);
}

TEST(Warp, IdentityReproducesAndAddsAlpha) {
  Surface src(RGBF);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) src.write_pixel(x, y, std::vector<float>{x / 30.0f, y / 20.0f, 0.5f});
  }
  for (Interp interp : {Interp::Nearest, Interp::Bilinear, Interp::Bicubic}) {
    auto out = warp(src, {0, 0, 30, 20}, Homography{}, interp, std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->format().alpha);
    EXPECT_EQ(out->content_bounds(), (geom::Rect{0, 0, 30, 20}));
    std::vector<float> p(4);
    // The two opposite corners matter most: there the wider kernels reach past the source, and
    // that must neither darken the colour nor lower the alpha.
    for (const auto& [x, y] : {std::pair{0, 0}, {29, 19}, {13, 7}}) {
      out->read_pixel(x, y, p);
      EXPECT_NEAR(p[0], x / 30.0f, 1e-6);
      EXPECT_NEAR(p[1], y / 20.0f, 1e-6);
      EXPECT_EQ(p[3], 1.0f);
    }
  }
}

TEST(Warp, RotatedEdgesKeepTheirColour) {
  Surface src(RGBA8);
  const float teal[4] = {0, 0.5f, 0.5f, 1};
  src.fill_rect({0, 0, 64, 64}, teal);
  const double c = std::cos(std::numbers::pi / 4), s = std::sin(std::numbers::pi / 4);
  // Turns the square by 45° about the origin, then moves it by (100, 10), which brings the whole
  // diamond to positive coordinates.
  const Homography rot{{c, -s, 100, s, c, 10, 0, 0, 1}};
  auto out = warp(src, {0, 0, 64, 64}, rot, Interp::Bicubic, std::nullopt);
  ASSERT_TRUE(out);
  bool partial = false;
  const geom::Rect b = out->content_bounds();
  for (int y = b.y0; y < b.y1; ++y) {
    for (int x = b.x0; x < b.x1; ++x) {
      const raster::Rgba p = out->rgba(x, y);
      // A fully transparent pixel has no colour worth comparing.
      if (p[3] == 0) continue;
      if (p[3] < 1) partial = true;
      // The edge pixels mix teal with nothing. The green read back must stay near 0.5 even where
      // alpha is low, within two 8-bit steps; a blend that counted the empty side as black would
      // pull it down.
      EXPECT_NEAR(p[1], 0.5, 2.0 / 255) << x << "," << y;
    }
  }
  // Without at least one soft edge pixel the colour check above would have proved nothing about
  // edges.
  EXPECT_TRUE(partial);
}

TEST(Warp, SizesHorizonAndCancellation) {
  // Even the identity asks for two pixels more than the rectangle in each direction.
  EXPECT_EQ(warp_output_size({0, 0, 100, 50}, Homography{}),
            (std::pair<std::uint64_t, std::uint64_t>{102, 52}));
  const Homography horizon{{1, 0, 0, 0, 1, 0, 0.01, 0, 1}};  // W = 0 at x = −100
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  // The left edge of this rectangle lies right on the horizon, so the extent has no bound and both
  // sizes saturate instead of overflowing.
  EXPECT_EQ(warp_output_size({-100, 0, 100, 50}, horizon), (std::pair{MAX, MAX}));
  EXPECT_FALSE(warp_output_size({0, 0, 100, 50}, Homography{{1e-7, 0, 0, 0, 1e-7, 0, 0, 0, 1}}));

  Surface src(RGBA8);
  const float red[4] = {1, 0, 0, 1};
  src.fill_rect({0, 0, 300, 300}, red);
  int calls = 0;
  const auto always = [] { return true; };
  const auto count = [&](float) { ++calls; };
  auto cancelled = warp_surface_with(src, {0, 0, 300, 300}, Homography{}, Interp::Bilinear, {always, count});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(std::holds_alternative<raster::interrupt::Cancelled>(cancelled.error()));
  // The stop request is true from the start, so the work must end before its first progress
  // report.
  EXPECT_EQ(calls, 0);
  // A singular map is an empty result, not an error.
  auto empty =
      warp(src, {0, 0, 300, 300}, Homography{{0, 0, 0, 0, 0, 0, 0, 0, 1}}, Interp::Bicubic, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->content_bounds().is_empty());
  // Minification with bicubic: the pre-shrink keeps a flat colour flat.
  auto small =
      warp(src, {0, 0, 300, 300}, Homography{{0.1, 0, 0, 0, 0.1, 0, 0, 0, 1}}, Interp::Bicubic, std::nullopt);
  ASSERT_TRUE(small);
  // The 300-pixel square shrinks to 30, which puts (15, 15) in its middle. The comparison is
  // exact, so the kernel may not overshoot or lose any alpha.
  EXPECT_EQ(small->rgba(15, 15), (raster::Rgba{1, 0, 0, 1}));
}

TEST(Placement, WholePixelMovesAreExact) {
  Surface src(RGBA8);
  src.write_pixel(3, 4, std::vector<float>{0.2f, 0.4f, 0.6f, 1});
  src.write_pixel(40, 40, std::vector<float>{1, 1, 1, 1});  // outside the placed rectangle: still moved
  // An offset of 12 + 1e-10 still counts as 12 whole pixels, so samples are copied and not
  // resampled: (3, 4) lands on (15, -3) bit for bit.
  auto moved = warp::place_source(src, {0, 0, 10, 10}, {1, 0, 0, 1, 12 + 1e-10, -7}, std::nullopt);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->read_region({15, -3, 16, -2}), src.read_region({3, 4, 4, 5}));
  EXPECT_EQ(moved->rgba(52, 33), (raster::Rgba{1, 1, 1, 1}));
  auto half = warp::place_source(src, {0, 0, 10, 10}, {1, 0, 0, 1, 12.5, 0}, std::nullopt);
  ASSERT_TRUE(half);
  // Moved by 12.5, source pixel 3 covers 15.5 to 16.5, so column 15 gets only part of it.
  EXPECT_LT(half->rgba(15, 4)[3], 1.0f);  // resampled, split over two pixels
  // A whole move beyond the 32-bit plane goes to its edge (or off it) instead of wrapping around.
  auto far = warp::place_source(src, {0, 0, 10, 10}, {1, 0, 0, 1, 1e12, -1e12}, std::nullopt);
  ASSERT_TRUE(far);
  const geom::Rect b = far->content_bounds();
  // Either outcome is accepted, empty or far out on the correct side. Wrapped to 32 bits, 1e12
  // would become about -727 million and fail both.
  EXPECT_TRUE(b.is_empty() || (b.x0 > 2'000'000'000 && b.y1 < -2'000'000'000)) << b.debug_string();
}

// An envelope warp runs first, in the source's own pixels; one that changes nothing is no warp.
TEST(Placement, EnvelopeWarpsGoBeforeThePlacement) {
  Surface src(RGBA8);
  const float red[4] = {1, 0, 0, 1};
  src.fill_rect({0, 0, 8, 8}, red);
  const geom::Rect rect{0, 0, 8, 8};
  geom::Warp shift{.style = geom::WarpStyle::Custom, .bounds = {0, 0, 8, 8}};
  // Moving all control points by the same amount moves the whole surface by that amount, so the
  // expected result is a plain shift that can be worked out by hand.
  shift.mesh = geom::BezierMesh::identity(shift.bounds, 2, 2).map_points([](Point p) {
    return Point{p.x + 3, p.y + 2};
  });
  const geom::Warp none{.style = geom::WarpStyle::Arc, .bounds = {0, 0, 8, 8}};  // no bend: the identity

  // The scale and the half pixel force resampling, so the comparison below covers the path where a
  // needless envelope pass would soften the pixels.
  auto plain = warp::place_source(src, rect, {2, 0, 0, 2, 0.5, 0}, std::nullopt);
  auto same = warp::place_source(src, rect, {2, 0, 0, 2, 0.5, 0}, none);
  ASSERT_TRUE(plain && same);
  EXPECT_EQ(same->read_region({-4, -4, 24, 24}), plain->read_region({-4, -4, 24, 24}));
  auto moved = warp::place_source(src, rect, {1, 0, 0, 1, 12, -7}, none);  // still the whole-pixel move
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->content_bounds(), (geom::Rect{12, -7, 20, 1}));

  // Shifted by (3, 2), then scaled by 2: the square covers (6, 4)-(22, 20).
  auto warped = warp::place_source(src, rect, {2, 0, 0, 2, 0, 0}, shift);
  ASSERT_TRUE(warped);
  EXPECT_NEAR(warped->rgba(14, 12)[3], 1, 1e-3);
  // One pixel inside the corner the red must be full, whatever the alpha does there.
  EXPECT_NEAR(warped->rgba(7, 5)[0], 1, 1e-3);
  EXPECT_LT(warped->rgba(3, 12)[3], 1e-3);
  const geom::Rect reach = warped->content_bounds();
  // The union equals the larger box only if the content lies inside it, which allows soft edges to
  // spill up to two pixels and no more.
  EXPECT_EQ(reach.union_with({4, 2, 24, 22}), (geom::Rect{4, 2, 24, 22})) << reach.debug_string();

  auto projective = warp::place_source_projective(src, rect, Homography{{2, 0, 0, 0, 2, 0, 0, 0, 1}}, shift);
  ASSERT_TRUE(projective);
  // The same scale written as a projective matrix must give the very same samples as the affine
  // call.
  EXPECT_EQ(projective->read_region({0, 0, 24, 24}), warped->read_region({0, 0, 24, 24}));
  // Every grid point on the horizon: nothing lands, and nothing fails.
  auto horizon = warp::place_source_projective(src, rect, Homography{{1, 0, 0, 0, 1, 0, 0, 0, 0}}, shift);
  ASSERT_TRUE(horizon);
  EXPECT_TRUE(horizon->content_bounds().is_empty());
}

}  // namespace
}  // namespace ostrel::algo::transform
