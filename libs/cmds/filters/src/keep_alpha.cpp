#include "keep_alpha.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/base/parallel.hpp"

namespace ostrel::cmds::filters {

void keep_alpha(const raster::Surface& source, raster::Surface& filtered) {
  const color::PixelFormat format = filtered.format();
  if (!(source.format() == format) || !format.alpha) return;
  std::vector<geom::TileCoord> coords;
  for (const auto& [c, tile] : filtered.tiles()) {
    const auto it = source.tiles().find(c);
    if (it == source.tiles().end() || it->second != tile) coords.push_back(c);
  }
  for (const auto& [c, tile] : source.tiles()) {
    if (!filtered.tiles().contains(c)) coords.push_back(c);
  }
  const std::size_t bpp = format.bytes_per_pixel();
  const std::size_t alpha_bytes = color::bytes(format.sample);
  const std::size_t at = bpp - alpha_bytes;
  const auto source_default = source.default_bytes();
  const auto filtered_default = filtered.default_bytes();
  std::vector<std::shared_ptr<raster::Tile>> made(coords.size());
  base::parallel_for(coords.size(), [&](std::size_t k) {
    const auto s = source.tiles().find(coords[k]);
    const auto f = filtered.tiles().find(coords[k]);
    // A filtered tile nothing else holds (a filter's fresh result) takes the alpha where it lies;
    // copying it first would only fault in fresh memory for bytes about to be dropped.
    std::shared_ptr<raster::Tile> out;
    if (f != filtered.tiles().end() && f->second.use_count() == 1) {
      out = f->second;
    } else {
      out = std::make_shared<raster::Tile>(f != filtered.tiles().end() ? *f->second
                                                                       : raster::Tile::filled(format, filtered_default));
    }
    const std::uint8_t* alpha = s != source.tiles().end() ? s->second->data.data() : nullptr;
    std::uint8_t* dst = out->data.data();
    // The sample size is fixed per loop, so each copy is a move of one sample, not a call.
    const auto copy = [&]<std::size_t N>() {
      for (std::size_t i = 0; i < raster::TILE_PIXELS; ++i) {
        const std::uint8_t* from = alpha ? alpha + i * bpp + at : source_default.data() + at;
        std::memcpy(dst + i * bpp + at, from, N);
      }
    };
    switch (alpha_bytes) {
      case 1:
        copy.template operator()<1>();
        break;
      case 2:
        copy.template operator()<2>();
        break;
      default:
        copy.template operator()<4>();
        break;
    }
    made[k] = std::move(out);
  });
  for (std::size_t k = 0; k < coords.size(); ++k) filtered.put_tiles(raster::TileEntry{coords[k], std::move(made[k])});
  filtered.prune();
}

}  // namespace ostrel::cmds::filters
