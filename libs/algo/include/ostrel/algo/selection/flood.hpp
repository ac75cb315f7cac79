#pragma once
// The colour flood of the magic wand and the paint bucket: the pixels whose RGBA8 value lies within
// a tolerance of a seed pixel's, connected to it (4-neighbours) or anywhere in the picture, as a
// soft region. The picture is read tile by tile on the worker pool through a reader, so a layer
// surface is never copied whole into 8-bit pixels; only one byte per pixel of match map is held.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::flood {

// The likeness test: both pixels fully transparent, or every channel (alpha included) within the
// tolerance of the seed's.
struct Rule {
  raster::Rgba8 seed{};
  int tolerance = 0;  // whole byte steps, never negative

  // The tolerance counts as floor(tolerance + 0.001), at least 0 (NaN 0).
  static Rule of(const raster::Rgba8& seed, float tolerance);
  bool matches(const raster::Rgba8& p) const noexcept {
    if ((p[3] | seed[3]) == 0) return true;
    for (std::size_t k = 0; k < 4; ++k) {
      const int d = int{p[k]} - int{seed[k]};
      if (d > tolerance || -d > tolerance) return false;
    }
    return true;
  }
};

struct Options {
  bool contiguous = true;
  bool anti_alias = true;
  float tolerance = 32;
};

// Writes the rectangle's pixels (row-major, rect.area() values); called concurrently by pool workers
// with rectangles of at most one 256 × 256 tile.
using TileReader = base::FunctionRef<void(const geom::Rect&, std::span<raster::Rgba8>)>;

// The region similar to the seed (x, y) in the picture over `rect`: a coverage mask over the bounding
// box of the hit pixels, grown by one pixel inside `rect` with anti-aliasing, where a pixel whose
// 3 × 3 neighbourhood is not uniform takes 0.5 × (hits among the nine) / 9, plus 0.5 when it is a
// hit itself (neighbours beyond `rect` count as the pixel). Absent when the seed lies outside `rect`
// or nothing is hit. Throws std::bad_alloc when the match map cannot be had.
std::optional<selection::Region> region(TileReader read, const geom::Rect& rect, std::int32_t x, std::int32_t y,
                                        const Options& options);
// The same over a surface, read as 8-bit sRGB RGBA whatever its mode (its default pixel beyond its
// tiles).
std::optional<selection::Region> region(const raster::Surface& surface, const geom::Rect& rect, std::int32_t x,
                                        std::int32_t y, const Options& options);
// The same over packed pixels of `rect`; absent when the list is shorter than the rectangle.
std::optional<selection::Region> region(std::span<const raster::Rgba8> pixels, const geom::Rect& rect,
                                        std::int32_t x, std::int32_t y, const Options& options);

}  // namespace ostrel::algo::flood
