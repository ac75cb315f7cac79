#pragma once
// Output steps of refine-edge matting driven by a soft region: pulling background colour out of
// partly selected edge pixels, and copying pixels with the coverage as alpha.

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::matting {

// `outside` (0..1) is the coverage of every pixel beyond the region's rectangle: 0 for a region
// that is the whole matte, more for one refined from a mask that reveals what it does not store.

// A copy of the source whose edge pixels (coverage strictly between 0.02 and 0.98) move towards
// the mean colour of the fully covered pixels within max(radius, 3) (or four times that), by up to
// `amount` percent. Tiles without an edge pixel stay shared.
raster::Surface decontaminate(const raster::Surface& source, const selection::Region& region, float radius,
                              float amount, float outside = 0.0f);
// The source's colours with coverage × alpha as alpha: transparent where the coverage is 0.
raster::Surface masked_copy(const raster::Surface& source, const selection::Region& region,
                            float outside = 0.0f);

}  // namespace ostrel::algo::matting
