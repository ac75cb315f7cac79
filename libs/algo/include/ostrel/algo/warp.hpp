#pragma once
// Resampling a surface through a projective map: every pixel of the output looks up where it came
// from and interpolates the source there. Tile by tile on the pool; only the tiles the mapped
// content can reach are computed, so a surface costs what its content covers.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::warp {

enum class Interp : std::uint8_t { Nearest, Bilinear, Bicubic };
// "nearest" and "nearestNeighbor", "bilinear"; any other word is bicubic.
Interp interp_from(std::string_view word) noexcept;

// A 3 × 3 projective matrix, row by row, mapping (x, y, 1) of canvas coordinates (a pixel spans one
// unit; its centre is at +0.5).
struct Homography {
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

  static Homography from_affine(const geom::Affine& a) noexcept;
  geom::Point apply(geom::Point p) const noexcept;
  // The inverse; the identity for a singular matrix.
  Homography inverse() const noexcept;
};

// The source's pixels moved through `map`: a surface of the same format and default pixel in which
// each pixel is the source interpolated at the mapped-back position of its centre, and everything
// the mapped content does not reach is the default pixel. Colour is interpolated weighted by alpha,
// so transparent neighbours do not bleed their colour into the edges. An output of more than 2^30
// pixels is TooLarge.
std::expected<raster::Surface, raster::AllocationError> warp_surface(const raster::Surface& source,
                                                                     const Homography& map, Interp interp);
// Only the pixels of `source_rect` moved, over transparency: outside the rectangle the source counts
// as all zero and so does the output's default pixel. For a surface whose default pixel is itself
// content (a Background stored as one colour), the rectangle says where that content ends.
std::expected<raster::Surface, raster::AllocationError> warp_rect(const raster::Surface& source,
                                                                  const geom::Rect& source_rect,
                                                                  const Homography& map, Interp interp);

}  // namespace ostrel::algo::warp
