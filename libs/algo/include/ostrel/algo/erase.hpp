#pragma once
// The magic eraser: a wand region's pixels made transparent, or painted with a colour, weighted by
// the region's coverage, the selection and an opacity.

#include <optional>
#include <span>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::erase {

// Changes the surface in place, tile by tile, and returns the union of the rectangles written, or
// {0, 0, 0, 0} when nothing was (zero or non-finite opacity, an empty or mismatched region, or no
// alpha and no colour). With a colour (normalized samples in the surface's colour mode) the colour
// channels move towards it and alpha is kept; without one, alpha is scaled down.
geom::Rect magic_erase(raster::Surface& surface, const selection::Region& region, const raster::Surface* selection,
                       std::optional<std::span<const float>> colour, float opacity);

}  // namespace ostrel::algo::erase
