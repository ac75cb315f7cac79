#pragma once
// Moving every pixel of a surface to a new place by a whole-pixel map without resampling: the quarter
// turns and flips of a canvas.

#include <cstdint>
#include <utility>

#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::remap {

// A whole-pixel map whose linear part is a signed permutation (a quarter turn, a flip, or none):
// (x, y) goes to (xx·x + xy·y + x0, yx·x + yy·y + y0).
struct PixelMap {
  std::int64_t xx = 1, xy = 0, x0 = 0;
  std::int64_t yx = 0, yy = 1, y0 = 0;

  constexpr std::pair<std::int64_t, std::int64_t> operator()(std::int64_t x, std::int64_t y) const noexcept {
    return {xx * x + xy * y + x0, yx * x + yy * y + y0};
  }
};

// A new surface of the input's format and default pixel in which every pixel that differs from the
// default sits at map(x, y). The input is only read. Pixels that would land outside the 32-bit
// coordinate range are dropped.
raster::Surface remap_surface(const raster::Surface& surface, const PixelMap& map);

}  // namespace ostrel::algo::remap
