/*
 * Places a source surface through an affine or projective transform, with an optional envelope
 * warp applied first. Without an effective envelope the transform goes straight to the bicubic
 * warp, or to a plain translation for whole-pixel moves; with one, the two maps are composed and
 * drawn through a mesh.
 */
#include "ostrel/algo/placement.hpp"

#include <cmath>

#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::warp {
namespace {

// Infinity and NaN yield a NaN difference and so count as not whole.
bool whole(double v) {
  return std::abs(v - std::round(v)) < 1e-9;
}

// An identity envelope counts as none, which keeps the direct paths open to it.
bool present(const std::optional<geom::Warp>& warp) {
  return warp && !warp->is_identity();
}

}  // namespace

std::expected<raster::Surface, raster::AllocationError> place_source(
    const raster::Surface& source, const geom::Rect& source_rect, const std::array<double, 6>& a,
    const std::optional<geom::Warp>& envelope) {
  if (!present(envelope)) {
    if (std::abs(a[0] - 1) < 1e-9 && std::abs(a[1]) < 1e-9 && std::abs(a[2]) < 1e-9 &&
        std::abs(a[3] - 1) < 1e-9 && whole(a[4]) && whole(a[5])) {
      // A whole-pixel move is exact and moves all of the source, not only the placed rectangle.
      // A move past the 32-bit plane saturates there, as every whole-pixel move of a surface does.
      return source.translated(base::saturating_cast<std::int32_t>(std::round(a[4])),
                               base::saturating_cast<std::int32_t>(std::round(a[5])),
                               source.content_bounds());
    }
    // The six numbers are stored by columns, x' = a[0]x + a[2]y + a[4], and are reordered here
    // into a 3 x 3 matrix by rows.
    return transform::warp(source, source_rect, {{a[0], a[2], a[4], a[1], a[3], a[5], 0, 0, 1}},
                           transform::Interp::Bicubic, std::nullopt);
  }
  const auto map = [&](geom::Point p) {
    // The envelope acts in source coordinates, so it must come before the affine part.
    const geom::Point q = envelope->map(p.x, p.y);
    return geom::Point{a[0] * q.x + a[2] * q.y + a[4], a[1] * q.x + a[3] * q.y + a[5]};
  };
  return warp_mesh_surface(source, source_rect, map, transform::Interp::Bicubic);
}

std::expected<raster::Surface, raster::AllocationError> place_source_projective(
    const raster::Surface& source, const geom::Rect& source_rect, const transform::Homography& h,
    const std::optional<geom::Warp>& envelope) {
  if (!present(envelope))
    return transform::warp(source, source_rect, h, transform::Interp::Bicubic, std::nullopt);
  const auto map = [&](geom::Point p) { return h.apply(envelope->map(p.x, p.y)); };
  return warp_mesh_surface(source, source_rect, map, transform::Interp::Bicubic);
}

}  // namespace ostrel::algo::warp
