/*
 * Builds tiles filled with one stored pixel value and finds the part of a tile that differs from
 * such a value. Both fills run through one helper and differ only in how a failed allocation
 * reaches the caller: as an exception, or as an error carrying the tile's byte count. The bounds
 * query compares raw bytes, so it needs no pixel format.
 */
#include "ostrel/raster/tile.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "ostrel/base/heap_pages.hpp"
#include "ostrel/base/panic.hpp"
#include "sample_codec.hpp"
#include "tile_scan.hpp"

namespace ostrel::raster {

namespace {

// A non-zero pixel is written row by row into reserved storage, so the bytes are written once rather
// than zeroed first.
Tile make_filled(const color::PixelFormat& format, std::span<const std::uint8_t> pixel) {
  const std::size_t bpp = format.bytes_per_pixel();
  base::check_range(0, bpp, pixel.size());
  Tile tile;
  tile.data.reserve(bpp * TILE_PIXELS);
  base::advise_heap_growth();
  if (std::all_of(pixel.begin(), pixel.begin() + static_cast<std::ptrdiff_t>(bpp),
                  [](std::uint8_t b) { return b == 0; })) {
    tile.data.assign(bpp * TILE_PIXELS, 0);
    return tile;
  }
  detail::PixelRow row(pixel.first(bpp));
  // 256 rows of 256 * bpp bytes add up to exactly the reserved size, so no insert reallocates.
  for (int r = 0; r < 256; ++r) tile.data.insert(tile.data.end(), row.bytes(), row.bytes() + row.size());
  return tile;
}

}  // namespace

Tile Tile::filled(const color::PixelFormat& format, std::span<const std::uint8_t> pixel) {
  return make_filled(format, pixel);
}

std::expected<Tile, AllocationError> Tile::try_filled(const color::PixelFormat& format,
                                                      std::span<const std::uint8_t> pixel) {
  try {
    return make_filled(format, pixel);
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{format.bytes_per_pixel() * TILE_PIXELS});
  }
}

// Upper bounds are exclusive: a lone differing pixel at (3, 5) gives {3, 5, 4, 6}, and a tile
// without differences gives nullopt.
std::optional<TileBounds> Tile::content_bounds(const Tile& tile, std::span<const std::uint8_t> pixel) {
  if (pixel.empty()) return std::nullopt;
  base::check_range(0, pixel.size() * TILE_PIXELS, tile.data.size());
  detail::PixelRow row(pixel);
  return detail::bounds_against(tile.data.data(), row);
}

}  // namespace ostrel::raster
