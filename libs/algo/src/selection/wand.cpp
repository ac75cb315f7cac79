/*
 * Copies a rectangle of a surface into a row-major RGBA8 buffer in parallel, and runs the flood
 * selection over such a buffer from a given x and y.
 */
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/algo/selection/wand.hpp"

#include "ostrel/algo/selection/flood.hpp"

#include <algorithm>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::selection {

using geom::Rect;
using raster::Rgba8;

std::vector<Rgba8> rgba8_image(const raster::Surface& surface, const Rect& rect) {
  auto out = base::mapped_vector<Rgba8>(static_cast<std::size_t>(rect.area()));
  if (rect.is_empty()) return out;
  const std::size_t w = rect.width();
  // Bands of 256 rows fill separate parts of the buffer, so the tasks need no locking; a height of
  // 600 gives three bands, the last of 88 rows.
  const std::size_t bands = (rect.height() + 255) / 256;
  base::parallel_for(bands, [&](std::size_t b) {
    const std::int32_t top = rect.y0 + static_cast<std::int32_t>(b * 256);
    // The sum is taken in 64 bits because top + 256 can pass the int32 range before it is cut to
    // y1.
    const std::int32_t bottom = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{top} + 256, rect.y1));
    const Rect band{rect.x0, top, rect.x1, bottom};
    surface.read_rgba8_into(band, std::span(out).subspan(b * 256 * w, band.area()));
  });
  return out;
}

std::optional<Region> wand_region(const std::vector<Rgba8>& pixels, const Rect& rect, std::int32_t x, std::int32_t y,
                                  bool contiguous, bool anti_alias, float tolerance) {
  return flood::region(std::span<const Rgba8>(pixels), rect, x, y,
                       {.contiguous = contiguous, .anti_alias = anti_alias, .tolerance = tolerance});
}

}  // namespace ostrel::algo::selection
