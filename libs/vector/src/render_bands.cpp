/*
 * Splits a rectangle into bands at tile-row borders, renders one batch of bands in parallel, then
 * writes their pieces to the surface from the calling thread. Bands therefore reach the surface
 * from top to bottom, and at most one batch of results is held at a time.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/vector/render.hpp"

namespace ostrel::vector {

void render_bands(::ostrel::raster::Surface& surface, const geom::Rect& rect,
                  base::FunctionRef<std::vector<BandPiece>(const geom::Rect&)> band) {
  if (rect.is_empty()) return;
  // One band per tile row, so that no band or piece crosses a tile border.
  const std::int64_t first_row = rect.y0 >> 8;
  // For y0 = 100 and y1 = 600 this is (599 >> 8) - 0 + 1 = 3 bands: 100-256, 256-512 and 512-600.
  const auto count = static_cast<std::size_t>(((rect.y1 - 1) >> 8) - first_row + 1);
  const auto band_rect = [&](std::size_t i) {
    const std::int64_t top = (first_row + static_cast<std::int64_t>(i)) * geom::TILE_SIZE;
    return geom::Rect{rect.x0, static_cast<std::int32_t>(std::max<std::int64_t>(rect.y0, top)), rect.x1,
                      static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, top + geom::TILE_SIZE))};
  };
  const std::size_t batch = 2 * std::max<std::size_t>(base::worker_count(), 1);
  std::vector<std::vector<BandPiece>> results(std::min(batch, count));
  for (std::size_t start = 0; start < count; start += batch) {
    const std::size_t n = std::min(batch, count - start);
    base::parallel_for(n, [&](std::size_t i) { results[i] = band(band_rect(start + i)); });
    for (std::size_t i = 0; i < n; ++i) {
      for (const auto& [piece, samples] : results[i]) surface.write_region(piece, samples);
      // Releases the samples once written, instead of holding them until the next batch replaces
      // them.
      results[i] = {};
    }
  }
}

}  // namespace ostrel::vector
