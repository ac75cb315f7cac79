#pragma once
// Select > Inverse.

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::selection {

// Every sample v of the canvas becomes 1 − v in a fresh selection surface; whatever lay outside the
// canvas goes. A source of another format is converted first.
raster::Surface inverted(const raster::Surface& source, const geom::Rect& canvas);

}  // namespace ostrel::algo::selection
