#pragma once
// One 256 × 256 block of a surface's pixels. A tile does not know its format or its position; a
// surface holds it behind a shared pointer and never writes it while another holder exists.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/allocation_error.hpp"

namespace ostrel::raster {

inline constexpr std::size_t TILE_PIXELS = 256 * 256;

// In-tile bounds, x1 and y1 exclusive (at most 256).
struct TileBounds {
  std::uint16_t x0 = 0;
  std::uint16_t y0 = 0;
  std::uint16_t x1 = 0;
  std::uint16_t y1 = 0;
  friend bool operator==(const TileBounds&, const TileBounds&) = default;
};

struct Tile {
  // bytes_per_pixel × 65536 bytes: rows top to bottom, pixels left to right, samples interleaved,
  // little-endian. Pixel (px, py) starts at byte (py × 256 + px) × bytes_per_pixel.
  std::vector<std::uint8_t> data;

  // Every pixel set to the first bytes_per_pixel bytes of `pixel`.
  static Tile filled(const color::PixelFormat& format, std::span<const std::uint8_t> pixel);
  // The same; OutOfMemory with the tile's byte count when the bytes cannot be allocated.
  static std::expected<Tile, AllocationError> try_filled(const color::PixelFormat& format,
                                                         std::span<const std::uint8_t> pixel);
  // Bounds of the pixels whose bytes differ from `pixel` (its size is the pixel size); nothing when
  // all are equal.
  static std::optional<TileBounds> content_bounds(const Tile& tile, std::span<const std::uint8_t> pixel);

  friend bool operator==(const Tile&, const Tile&) = default;
};

}  // namespace ostrel::raster
