// The triangle-mesh warp and the point-mapped warps built on it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/warp_mesh.hpp"

namespace ostrel::algo::warp {
namespace {

using geom::Point;
using geom::Rect;
using raster::Surface;

const color::PixelFormat RGB8{color::ColorMode::Rgb, color::SampleType::U8, false};
const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};

// An opaque RGB picture whose pixels all differ.
Surface gradient(const Rect& r) {
  Surface s(RGB8);
  std::vector<float> v;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      v.push_back(static_cast<float>((x * 7) % 256) / 255.0f);
      v.push_back(static_cast<float>((y * 13) % 256) / 255.0f);
      v.push_back(static_cast<float>((x + y) % 256) / 255.0f);
    }
  }
  s.write_region(r, v);
  return s;
}

TEST(WarpMesh, IdentityReproducesTheSourceAndOnlyInsideTheRectangle) {
  const Rect r{3, 5, 300, 270};  // crosses tile borders
  const Surface src = gradient({0, 0, 320, 300});
  for (const Interp interp : {Interp::Nearest, Interp::Bilinear, Interp::Bicubic}) {
    const Surface out = warp_mesh_surface(src, r, [](Point p) { return p; }, interp);
    ASSERT_TRUE(out.format().alpha);
    const std::vector<std::uint8_t> expected = src.convert(out.format()).to_interleaved(r);
    EXPECT_EQ(out.to_interleaved(r), expected) << static_cast<int>(interp);
    EXPECT_EQ(out.content_bounds(), r) << static_cast<int>(interp);
  }
}

TEST(WarpMesh, WholePixelMoveAndHalving) {
  const Surface src = gradient({0, 0, 64, 64});
  const Surface moved = warp_mesh_surface(src, {0, 0, 64, 64}, [](Point p) { return Point{p.x + 10, p.y - 4}; },
                                          Interp::Bilinear);
  EXPECT_EQ(moved.to_interleaved({10, -4, 74, 60}), src.convert(moved.format()).to_interleaved({0, 0, 64, 64}));
  // Shrinking by two averages 2 × 2 samples: a flat picture stays flat and fully opaque.
  Surface flat(RGB8);
  const float grey[3] = {0.25f, 0.5f, 0.75f};
  flat.fill_rect({0, 0, 100, 100}, grey);
  const Surface half = warp_mesh_surface(flat, {0, 0, 100, 100}, [](Point p) { return Point{p.x / 2, p.y / 2}; },
                                         Interp::Bicubic);
  EXPECT_EQ(half.content_bounds(), (Rect{0, 0, 50, 50}));
  const auto px = half.to_interleaved({20, 20, 21, 21});
  EXPECT_EQ(px, (std::vector<std::uint8_t>{64, 128, 191, 255}));
}

// Inside an opaque source the warp's sums are opaque, at every depth and kind of sampling: one tap
// set, or a footprint of bilinear samples when the mapping shrinks; a soft alpha stays soft.
TEST(WarpMesh, OpaqueStaysOpaqueAndSoftAlphaStaysSoft) {
  using S = color::SampleType;
  const Rect src_rect{0, 0, 300, 280};
  const std::pair<S, float> depths[] = {
      {S::U8, 250.0f / 255.0f}, {S::U16, 65500.0f / 65535.0f}, {S::F32, 0.9999f}};
  for (const auto& [depth, soft] : depths) {
    const color::PixelFormat rgba{color::ColorMode::Rgb, depth, true};
    Surface opaque(rgba), translucent(rgba);
    std::vector<float> px, soft_px;
    for (std::int32_t y = 0; y < src_rect.y1; ++y) {
      for (std::int32_t x = 0; x < src_rect.x1; ++x) {
        const float v = 0.5f + 0.45f * std::sin(x * 0.9f + y * 1.7f);
        px.insert(px.end(), {v, 1 - v, v * v, 1.0f});
        soft_px.insert(soft_px.end(), {v, 1 - v, v * v, soft});
      }
    }
    opaque.write_region(src_rect, px);
    translucent.write_region(src_rect, soft_px);
    for (const Interp interp : {Interp::Nearest, Interp::Bilinear, Interp::Bicubic}) {
      // Enlarged and bent (single samples), shrunk by about 2 and 3 (footprints of 2 × 2 and 3 × 3).
      for (const double scale : {1.3, 0.55, 0.31}) {
        SCOPED_TRACE(testing::Message()
                     << "depth " << int(depth) << " interp " << int(interp) << " scale " << scale);
        const auto map = [scale](Point p) {
          return Point{scale * (p.x + 2.5 * std::sin(p.y / 23.0)),
                       scale * (p.y + 1.5 * std::cos(p.x / 31.0))};
        };
        const Surface out = warp_mesh_surface(opaque, src_rect, map, interp);
        const Surface soft_out = warp_mesh_surface(translucent, src_rect, map, interp);
        // Well inside the picture's image: every tap lies inside the source.
        const std::int32_t in = static_cast<std::int32_t>(std::ceil(6 * scale + 6));
        const Rect inner{in, in, static_cast<std::int32_t>(300 * scale) - in,
                         static_cast<std::int32_t>(280 * scale) - in};
        std::size_t short_of_one = 0, full = 0;
        for (std::int32_t y = inner.y0; y < inner.y1; ++y) {
          for (std::int32_t x = inner.x0; x < inner.x1; ++x) {
            short_of_one += out.rgba(x, y)[3] != 1.0f;
            full += !(soft_out.rgba(x, y)[3] < 1.0f);
          }
        }
        EXPECT_EQ(short_of_one, 0u);
        EXPECT_EQ(full, 0u);
      }
    }
  }
}

// A map that keeps the rectangle's frame and moves its inside: holding the still sides' edges leaves
// every pixel of the rectangle opaque, where fading them leaves a light frame; a side the map moves
// keeps its fade, and what the warp uncovers stays transparent.
TEST(WarpMesh, HeldSidesReachTheFrameWhereTheMapKeepsIt) {
  const Rect r{40, 30, 296, 270};  // crosses tile borders
  const Surface src = gradient({0, 0, 320, 300});
  const auto bump = [&](Point p) {
    const double u = (p.x - r.x0) / r.width(), v = (p.y - r.y0) / r.height();
    const double b = 16 * u * (1 - u) * v * (1 - v);
    return Point{p.x + 23 * b, p.y - 17 * b};
  };
  // The same bump, with the bottom side lifted by up to 12 pixels in its middle.
  const auto lifted = [&](Point p) {
    const Point q = bump(p);
    const double u = (p.x - r.x0) / r.width(), v = (p.y - r.y0) / r.height();
    return Point{q.x, q.y - 48 * u * (1 - u) * v * v * v};
  };
  const auto short_of_opaque = [](const Surface& out, const Rect& area) {
    std::size_t n = 0;
    for (std::int32_t y = area.y0; y < area.y1; ++y) {
      for (std::int32_t x = area.x0; x < area.x1; ++x) n += out.rgba(x, y)[3] != 1.0f;
    }
    return n;
  };
  for (const Interp interp : {Interp::Nearest, Interp::Bilinear, Interp::Bicubic}) {
    SCOPED_TRACE(static_cast<int>(interp));
    const Surface held = warp_mesh_surface(src, r, bump, interp, Edges::HoldStill);
    EXPECT_EQ(held.content_bounds(), r);
    EXPECT_EQ(short_of_opaque(held, r), 0u);
    if (interp != Interp::Nearest) {
      EXPECT_GT(short_of_opaque(warp_mesh_surface(src, r, bump, interp), r), 0u);
    }
    // Only the lifted side fades: the rows above its lowest point stay opaque, the corner columns
    // down to the last rows, and under the lifted middle the uncovered rows are transparent.
    const Surface one_moved = warp_mesh_surface(src, r, lifted, interp, Edges::HoldStill);
    EXPECT_EQ(short_of_opaque(one_moved, {r.x0, r.y0, r.x1, r.y1 - 13}), 0u);
    EXPECT_EQ(short_of_opaque(one_moved, {r.x0, r.y0, r.x0 + 2, r.y1 - 3}), 0u);
    EXPECT_EQ(one_moved.rgba((r.x0 + r.x1) / 2, r.y1 - 2)[3], 0.0f);
    if (interp != Interp::Nearest) {
      std::size_t fading = 0;
      for (std::int32_t x = r.x0 + 20; x < r.x1 - 20; ++x) {
        for (std::int32_t y = r.y1 - 14; y < r.y1; ++y) {
          const float a = one_moved.rgba(x, y)[3];
          fading += a > 0.0f && a < 1.0f;
        }
      }
      EXPECT_GT(fading, 0u);
    }
  }
}

TEST(WarpMesh, NonFiniteMappingRendersNothing) {
  const Surface src = gradient({0, 0, 32, 32});
  const auto bad = [](Point p) {
    return p.x > 20 ? Point{std::numeric_limits<double>::infinity(), p.y} : p;
  };
  EXPECT_TRUE(warp_mesh_surface(src, {0, 0, 32, 32}, bad, Interp::Bilinear).content_bounds().is_empty());
  EXPECT_FALSE(mesh_bounds({0, 0, 32, 32}, bad).has_value());
  EXPECT_FALSE(mesh_bounds({0, 0, 0, 32}, [](Point p) { return p; }).has_value());
  const auto b = mesh_bounds({10, 10, 20, 30}, [](Point p) { return Point{p.x * 1000, p.y + 0.5}; });
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (std::array<double, 4>{10000, 10, 20000, 31}));
}

TEST(WarpMesh, LaterTriangleWinsAndDegenerateOnesDrawNothing) {
  Surface src(RGB8);
  const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
  src.fill_rect({0, 0, 10, 10}, red);
  src.fill_rect({20, 0, 30, 10}, blue);
  // Two squares of the output, each from one source square, laid over each other.
  const std::vector<MeshVertex> v = {
      {{0, 0}, {0, 0}},   {{10, 0}, {10, 0}},  {{10, 10}, {10, 10}}, {{0, 10}, {0, 10}},
      {{0, 0}, {20, 0}},  {{10, 0}, {30, 0}},  {{10, 10}, {30, 10}}, {{0, 10}, {20, 10}},
      {{5, 5}, {0, 0}},   {{5, 5}, {1, 1}},
  };
  const std::vector<Triangle> t = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}, {8, 9, 0}};
  const Surface out = warp_triangles(src, {0, 0, 30, 10}, v, t, Interp::Nearest);
  EXPECT_EQ(out.to_interleaved({5, 5, 6, 6}), (std::vector<std::uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(out.content_bounds(), (Rect{0, 0, 10, 10}));
}

TEST(WarpMesh, GrayMaskKeepsItsDefaultWhereTheContentDoesNotReach) {
  // A mask that reveals everything but a black square.
  const float white = 1, black = 0;
  Surface mask = Surface::with_default(GREY8, std::span(&white, 1));
  mask.fill_rect({10, 10, 20, 20}, std::span(&black, 1));
  const Surface moved = warp_mesh_gray(mask, [](Point p) { return Point{p.x + 30, p.y}; }, Interp::Nearest);
  EXPECT_EQ(moved.default_pixel(), std::vector<float>{1.0f});
  EXPECT_EQ(moved.content_bounds(), (Rect{40, 10, 50, 20}));
  EXPECT_EQ(moved.to_interleaved({15, 15, 16, 16})[0], 255);
  EXPECT_EQ(moved.to_interleaved({45, 15, 46, 16})[0], 0);
  // An empty mask comes back empty with its default.
  const Surface none = warp_mesh_gray(Surface(GREY8), [](Point p) { return p; }, Interp::Bilinear);
  EXPECT_TRUE(none.content_bounds().is_empty());
}

}  // namespace
}  // namespace ostrel::algo::warp
