/*
 * Replaces NaNs and infinities in an F32 tile, scanning first so that a tile without them is
 * neither copied nor written.
 */
#include "ostrel/raster/finite.hpp"

#include "sample_codec.hpp"

namespace ostrel::raster {

void make_finite(std::shared_ptr<Tile>& tile, const color::PixelFormat& format) {
  if (format.sample != color::SampleType::F32 || !tile) return;
  const std::size_t n = tile->data.size() / 4;
  if (!detail::any_non_finite(tile->data.data(), n)) [[likely]]
    return;
  // Other holders of a shared tile keep their samples; only the copy is mended.
  if (tile.use_count() != 1) tile = std::make_shared<Tile>(*tile);
  detail::finite_run(tile->data.data(), tile->data.data(), n);
}

}  // namespace ostrel::raster
