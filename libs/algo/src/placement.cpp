#include "ostrel/algo/placement.hpp"

namespace ostrel::algo::warp {

std::expected<raster::Surface, raster::AllocationError> place_source(const raster::Surface& source,
                                                                     const geom::Rect& source_rect,
                                                                     const std::array<double, 6>& a,
                                                                     const std::optional<geom::Warp>&) {
  return transform::warp(source, source_rect, {{a[0], a[2], a[4], a[1], a[3], a[5], 0, 0, 1}},
                         transform::Interp::Bicubic, std::nullopt);
}

std::expected<raster::Surface, raster::AllocationError> place_source_projective(
    const raster::Surface& source, const geom::Rect& source_rect, const transform::Homography& map,
    const std::optional<geom::Warp>&) {
  return transform::warp(source, source_rect, map, transform::Interp::Bicubic, std::nullopt);
}

}  // namespace ostrel::algo::warp
