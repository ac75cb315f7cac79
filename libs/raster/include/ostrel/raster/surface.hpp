#pragma once
// The one raster type of the engine: a sparse, unbounded surface of 256 × 256 copy-on-write tiles.
// Pixels without a stored tile read as the default pixel. Copying a surface copies its map and
// shares the tiles; every write path makes a tile unique before it writes.
//
// Not synchronised: any number of threads may read one surface, a write needs exclusive access.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/tile.hpp"

namespace ostrel::raster {

using TileMap = std::map<geom::TileCoord, std::shared_ptr<Tile>>;
using TileEntry = std::pair<geom::TileCoord, std::shared_ptr<Tile>>;
using Rgba8 = std::array<std::uint8_t, 4>;

class Surface {
 public:
  // Rgb, U8, no alpha, default black.
  Surface() : Surface(color::PixelFormat{}) {}
  // No tiles; the default pixel is all zero bytes.
  explicit Surface(const color::PixelFormat& format);
  // No tiles; the default pixel is the values encoded (missing samples stay zero, extra values
  // are ignored).
  static Surface with_default(const color::PixelFormat& format, std::span<const float> values);

  const color::PixelFormat& format() const noexcept { return format_; }
  // The default pixel as stored: bytes_per_pixel bytes.
  std::span<const std::uint8_t> default_bytes() const noexcept {
    return {default_.data(), format_.bytes_per_pixel()};
  }
  // Stored tiles in TileCoord order (column by column).
  const TileMap& tiles() const noexcept { return tiles_; }

  // ---- Single pixels ----
  // The default pixel decoded: one value per channel.
  std::vector<float> default_pixel() const;
  // Writes min(out.size(), channels) samples of the pixel.
  void read_pixel(std::int32_t x, std::int32_t y, std::span<float> out) const;
  // Quantizes min(values.size(), channels) samples into the pixel; its other samples keep their bytes.
  void write_pixel(std::int32_t x, std::int32_t y, std::span<const float> values);

  // ---- Tile access ----
  // The tile at (tx, ty) ready to be written: copied first when shared, made from the default pixel
  // when absent.
  Tile& tile_mut(std::int32_t tx, std::int32_t ty);
  // The same; on OutOfMemory the map is unchanged.
  std::expected<Tile*, AllocationError> try_tile_mut(std::int32_t tx, std::int32_t ty);
  // A new tile of the values encoded, stored nowhere.
  std::shared_ptr<Tile> solid_tile(std::span<const float> values) const;
  // Removes the tiles of rect's tile range and returns one entry per position, row by row; absent
  // positions share one default-filled tile. Entries must not be written in place.
  std::vector<TileEntry> take_tiles(const geom::Rect& rect);
  // The same; a failure leaves the surface unchanged.
  std::expected<std::vector<TileEntry>, AllocationError> try_take_tiles(const geom::Rect& rect);
  // Stores the tile, replacing the one at its position. No format check: it must be of this
  // surface's format.
  void put_tiles(TileEntry entry);
  // Stores every entry of a sequence of entries or of optional entries (empty ones skipped).
  template <std::ranges::input_range R>
  void put_tiles(R&& entries);

  // ---- Regions: normalized samples interleaved row by row from the rect's top-left ----
  std::vector<float> read_region(const geom::Rect& rect) const;
  std::expected<std::vector<float>, AllocationError> try_read_region(const geom::Rect& rect) const;
  // Resizes `out` to channels × w × h (reusing its capacity) and fills it.
  void read_region_into(const geom::Rect& rect, std::vector<float>& out) const;
  // The same into floats whose new room is not zeroed first: a scratch made fresh for each tile
  // then costs one pass over its memory, not two.
  void read_region_into(const geom::Rect& rect, base::RawFloats& out) const;
  // The same into exactly channels × w × h floats the caller holds ("region data length mismatch"):
  // memory laid out for someone else, such as a plug-in's, is filled without a copy in between.
  void read_region_into(const geom::Rect& rect, std::span<float> out) const;
  // Needs exactly channels × w × h values ("region data length mismatch").
  void write_region(const geom::Rect& rect, std::span<const float> values);
  // TooLarge for a wrong length, before anything is written; on OutOfMemory the tiles before the
  // failing one (in Rect::tiles order) stay written.
  std::expected<void, AllocationError> try_write_region(const geom::Rect& rect,
                                                        std::span<const float> values);
  // Raw stored samples in the tile layout.
  std::vector<std::uint8_t> to_interleaved(const geom::Rect& rect) const;
  // Needs exactly bytes_per_pixel × w × h bytes ("interleaved length mismatch"). Float samples that
  // are not finite are stored as encode_pixel stores them.
  void write_interleaved(const geom::Rect& rect, std::span<const std::uint8_t> bytes);
  static Surface from_interleaved(const color::PixelFormat& format, const geom::Rect& rect,
                                  std::span<const std::uint8_t> bytes);
  // Sets every pixel of rect; tiles it covers completely share one solid tile. Needs at least
  // channels values.
  void fill_rect(const geom::Rect& rect, std::span<const float> values);
  // out[i] = sample `channel` of pixel (x0 + i × step, y); a step below 1 counts as 1.
  void sample_row_strided(std::int32_t y, std::int32_t x0, std::int32_t step, std::size_t channel,
                          std::span<float> out) const;

  // ---- Bounds and maintenance ----
  // Smallest rect of the pixels whose bytes differ from the default; {0, 0, 0, 0} when none do.
  geom::Rect content_bounds() const;
  // Union of the rects of the stored tiles; {0, 0, 0, 0} without tiles.
  geom::Rect tile_bounds() const;
  bool has_tiles_in(const geom::Rect& rect) const;
  // Removes every stored tile that holds only default pixels.
  void prune();

  // ---- RGBA ----
  Rgba rgba(std::int32_t x, std::int32_t y) const;
  // Writes width × height straight sRGB quadruples, row-major over rect.
  void read_rgba_into(const geom::Rect& rect, std::span<Rgba> out) const;
  // The same quantized to bytes; Rgb/U8/alpha tiles are copied as stored.
  void read_rgba8_into(const geom::Rect& rect, std::span<Rgba8> out) const;

  // ---- Whole-surface transformations (the source is only read) ----
  // The surface in another format, its tiles converted on the pool; a tile shared by several
  // positions is converted once. The new tiles' bytes are weighed before any is made: try_convert
  // answers OutOfMemory naming them, convert throws std::bad_alloc.
  Surface convert(const color::PixelFormat& target) const;
  std::expected<Surface, AllocationError> try_convert(const color::PixelFormat& target) const;
  // The pixels of `keep` moved by (dx, dy); a move by whole tiles shares the tiles.
  Surface translated(std::int32_t dx, std::int32_t dy, const geom::Rect& keep) const;

  // Same format, default bytes and tile positions, each pair of tiles shared or byte-equal.
  friend bool operator==(const Surface& a, const Surface& b);

 private:
  template <bool Fallible>
  std::expected<Tile*, AllocationError> tile_mut_impl(std::int32_t tx, std::int32_t ty);
  template <bool Fallible>
  std::expected<void, AllocationError> write_region_impl(const geom::Rect& rect,
                                                         std::span<const float> values);
  template <bool Fallible>
  std::expected<Surface, AllocationError> convert_impl(const color::PixelFormat& target) const;
  void fill_region(const geom::Rect& rect, float* out) const;
  void put_tile(geom::TileCoord coord, std::shared_ptr<Tile> tile);

  color::PixelFormat format_;
  std::array<std::uint8_t, 20> default_{};
  TileMap tiles_;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <std::ranges::input_range R>
void Surface::put_tiles(R&& entries) {
  // Entries of an owning container handed over as an rvalue (or produced on the fly) can be moved
  // from; anything else is copied so the caller's list stays intact.
  constexpr bool owned = !std::is_lvalue_reference_v<R> && !std::ranges::view<std::remove_cvref_t<R>>;
  for (auto&& e : entries) {
    constexpr bool movable = owned || std::is_rvalue_reference_v<decltype(e)>;
    using E = std::remove_cvref_t<decltype(e)>;
    if constexpr (detail::IsOptional<E>::value) {
      if (!e) continue;
      if constexpr (movable && !std::is_const_v<std::remove_reference_t<decltype(e)>>) {
        put_tile(e->first, std::move(e->second));
      } else {
        put_tile(e->first, e->second);
      }
    } else {
      if constexpr (movable && !std::is_const_v<std::remove_reference_t<decltype(e)>>) {
        put_tile(e.first, std::move(e.second));
      } else {
        put_tile(e.first, e.second);
      }
    }
  }
}

}  // namespace ostrel::raster
