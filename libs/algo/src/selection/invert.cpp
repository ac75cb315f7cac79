#include "ostrel/algo/selection/invert.hpp"

#include "ostrel/algo/selection/mask.hpp"
#include "tile_builder.hpp"

namespace ostrel::algo::selection {

raster::Surface inverted(const raster::Surface& source_in, const geom::Rect& canvas) {
  const raster::Surface source = source_in.format() == SELECTION ? source_in : source_in.convert(SELECTION);
  raster::Surface out(SELECTION);
  if (canvas.is_empty()) return out;
  const std::uint8_t d = source.default_bytes()[0];
  const auto solid = detail::solid_selection_tile();
  const detail::td::Source in_tiles(source);
  detail::run(out, detail::positions(canvas), [&](const detail::td::Position& p) {
    const geom::Rect tile = p.coord.rect();
    const geom::Rect& part = p.rect;
    const auto* stored = in_tiles.stored(p.coord);
    const raster::Tile* in = stored ? stored->get() : nullptr;
    const bool whole = part == tile;
    if (!in && whole && d == 0) return detail::td::Result::put(solid);
    std::uint8_t* bytes = detail::tile_scratch(!whole);
    std::uint8_t lo = whole ? 255 : 0;
    std::uint8_t hi = 0;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y - tile.y0) * 256;
      for (std::int32_t x = part.x0; x < part.x1; ++x) {
        const std::size_t at = row + static_cast<std::size_t>(x - tile.x0);
        const auto v = static_cast<std::uint8_t>(255 - (in ? in->data[at] : d));
        bytes[at] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    return detail::finish_tile(bytes, lo, hi, solid);
  });
  return out;
}

}  // namespace ostrel::algo::selection
