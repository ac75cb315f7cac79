#include "ostrel/algo/selection/invert.hpp"

#include "ostrel/algo/selection/marquee.hpp"
#include "ostrel/algo/selection/mask.hpp"

namespace ostrel::algo::selection {

raster::Surface inverted(const raster::Surface& source, const geom::Rect& canvas) {
  // The merge with an empty second surface visits every tile of the canvas, makes the fully
  // selected ones one shared tile and stores nothing where the result is 0.
  const auto flip = [](std::uint8_t a, std::uint8_t) { return static_cast<std::uint8_t>(255 - a); };
  return marquee::combine_surfaces(source, raster::Surface(SELECTION), canvas, flip);
}

}  // namespace ostrel::algo::selection
