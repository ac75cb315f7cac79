#pragma once
// The magic wand: the pixels similar in colour to a seed pixel, connected to it or anywhere.

#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::selection {

// The rectangle of the surface as 8-bit sRGB RGBA, row-major, read in bands of 256 rows.
std::vector<raster::Rgba8> rgba8_image(const raster::Surface& surface, const geom::Rect& rect);

// The region similar to the seed (x, y), in document coordinates: every channel, alpha included,
// within the tolerance of the seed's, or both pixels fully transparent. Contiguous mode follows
// 4-connected neighbours from the seed; anti-aliasing softens the edge one pixel either side.
// Absent when the seed lies outside `rect`, the pixel list is short, or nothing is hit.
std::optional<Region> wand_region(const std::vector<raster::Rgba8>& pixels, const geom::Rect& rect, std::int32_t x,
                                  std::int32_t y, bool contiguous, bool anti_alias, float tolerance);

}  // namespace ostrel::algo::selection
