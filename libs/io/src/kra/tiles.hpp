#pragma once
// Krita's tile files: a short text header, then fixed-size tiles of one colour space, each raw or
// LZF-compressed and stored planar. Every number of the header is bounded and the tile count is
// held against the file's length before any list is made; decompression never writes past a tile.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::io::kra::tiles {

using Bytes = std::span<const std::uint8_t>;

// The alpha space has no name: transparency masks use it.
enum class Space : std::uint8_t { Rgba, Rgba16, Graya, Grayau16, Alpha };

std::optional<Space> from_name(std::string_view name);
std::size_t pixel_size(Space space);
// The document format of the image spaces, and the surface format whose bytes a tile of the space
// already holds once reordered.
color::PixelFormat format_of(Space space);
// One pixel as straight RGBA; bytes missing at the end count as 0.
raster::Rgba rgba(Space space, Bytes pixel);

struct Tile {
  std::int32_t x = 0, y = 0;
  Bytes data;
};

struct TileFile {
  std::uint32_t tile_width = 0, tile_height = 0, pixel_size = 0;
  std::vector<Tile> tiles;
};

// The next header line without its line feed; `at` moves past it.
std::expected<std::string_view, IoError> line(Bytes bytes, std::size_t& at);
std::expected<std::uint32_t, IoError> header_value(Bytes bytes, std::size_t& at, std::string_view key,
                                                   std::uint32_t max);
// The header and the tile list; the tiles' data stays in `bytes`.
std::expected<TileFile, IoError> parse(Bytes bytes);

// Draws every tile at (x, y) plus its own place.
std::expected<void, IoError> decode_into(const TileFile& file, raster::Surface& surface, Space space,
                                         std::int32_t x, std::int32_t y, const ExportCallbacks& callbacks);

}  // namespace ostrel::io::kra::tiles
