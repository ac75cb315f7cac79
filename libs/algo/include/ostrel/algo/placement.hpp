#pragma once
// Turning the placement of a smart object or placed layer (an affine or projective map, optionally
// after an envelope warp in the source's own coordinates) into pixels, with the cheapest renderer that
// is exact for the case: a whole-pixel move, the projective warp, or the triangle-mesh warp.
// Interpolation is always bicubic.

#include <array>
#include <expected>
#include <optional>

#include "ostrel/algo/transform.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/geom/warp.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::warp {

// [a, b, c, d, tx, ty]: (x, y) goes to (a·x + c·y + tx, b·x + d·y + ty).
std::expected<raster::Surface, raster::AllocationError> place_source(const raster::Surface& source,
                                                                     const geom::Rect& source_rect,
                                                                     const std::array<double, 6>& affine,
                                                                     const std::optional<geom::Warp>& warp);
std::expected<raster::Surface, raster::AllocationError> place_source_projective(
    const raster::Surface& source, const geom::Rect& source_rect, const transform::Homography& map,
    const std::optional<geom::Warp>& warp);

}  // namespace ostrel::algo::warp
