/*
 * Stores a raster as an ordered, sparse map from tile coordinates to shared 256 × 256 tiles, plus
 * one encoded default pixel that every absent tile reads as. Reads look the tile up and fall back
 * to the default bytes. Writes go through tile_mut_impl, which first makes the tile present and
 * held by this map alone, so copies of a surface can share tiles until one of them writes. Taking
 * tiles moves them out of the map, and their positions read as the default until tiles are put
 * back.
 */
#include "ostrel/raster/surface.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "allocation.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/raster/encode.hpp"
#include "sample_codec.hpp"
#include "tile_scan.hpp"

namespace ostrel::raster {

using geom::Rect;
using geom::TileCoord;

Surface::Surface(const color::PixelFormat& format) : format_(format) {}

Surface Surface::with_default(const color::PixelFormat& format, std::span<const float> values) {
  Surface s(format);
  // Only the leading bytes_per_pixel() bytes of default_ are written. No tile is made, so every
  // pixel of the new surface reads as this value.
  encode_pixel(format, values, std::span(s.default_).first(format.bytes_per_pixel()));
  return s;
}

std::vector<float> Surface::default_pixel() const {
  std::vector<float> out(format_.channels());
  detail::with_sample_type(format_.sample, [&](auto s) {
    detail::decode_run<decltype(s)::value>(default_.data(), out.data(), out.size());
  });
  return out;
}

void Surface::read_pixel(std::int32_t x, std::int32_t y, std::span<float> out) const {
  const std::size_t bpp = format_.bytes_per_pixel();
  // A shorter out receives the leading channels only; the tail of a longer one is left untouched.
  const std::size_t n = std::min(out.size(), format_.channels());
  auto it = tiles_.find(TileCoord::of_pixel(x, y));
  const std::uint8_t* px = default_.data();
  if (it != tiles_.end()) {
    // Row-major index inside the tile. The mask also works for negative coordinates: x = -1, y = 2
    // gives column 255 of row 2, which is pixel 767.
    px = it->second->data.data() +
         ((static_cast<std::size_t>(y & 255) << 8) | static_cast<std::size_t>(x & 255)) * bpp;
  }
  for (std::size_t k = 0; k < n; ++k) out[k] = color::read_sample({px, bpp}, format_.sample, k);
}

void Surface::write_pixel(std::int32_t x, std::int32_t y, std::span<const float> values) {
  const std::size_t bpp = format_.bytes_per_pixel();
  TileCoord c = TileCoord::of_pixel(x, y);
  Tile& tile = tile_mut(c.tx, c.ty);
  std::size_t at = ((static_cast<std::size_t>(y & 255) << 8) | static_cast<std::size_t>(x & 255)) * bpp;
  encode_pixel(format_, values, std::span(tile.data).subspan(at, bpp));
}

// ---- Tile access ----------------------------------------------------------------------------------

template <bool Fallible>
std::expected<Tile*, AllocationError> Surface::tile_mut_impl(std::int32_t tx, std::int32_t ty) {
  const TileCoord c{tx, ty};
  // lower_bound rather than find: when the tile is absent, the same iterator serves as the
  // insertion hint below.
  auto it = tiles_.lower_bound(c);
  const bool found = it != tiles_.end() && it->first == c;
  // Only a tile held by this surface alone may be written in place: every other holder (an undo
  // state, a copy of the surface, a list of taken tiles) must keep seeing the old bytes.
  if (found && it->second.use_count() == 1) return it->second.get();
  try {
    if (found) {
      // The copy is complete before the assignment, so a failed allocation leaves the map as it
      // was. The assignment then gives up only this surface's hold on the old tile.
      it->second = std::make_shared<Tile>(*it->second);
      return it->second.get();
    }
    // A new tile starts as the default pixel, so the pixels the caller does not write keep reading
    // as before.
    auto tile = std::make_shared<Tile>(Tile::filled(format_, default_bytes()));
    return tiles_.emplace_hint(it, c, std::move(tile))->second.get();
  } catch (const std::bad_alloc&) {
    if constexpr (!Fallible) throw;
    return std::unexpected(AllocationError::OutOfMemory{format_.bytes_per_pixel() * TILE_PIXELS});
  }
}

// The template body is visible only here, while surface_region.cpp calls both forms, so both are
// instantiated explicitly.
template std::expected<Tile*, AllocationError> Surface::tile_mut_impl<true>(std::int32_t, std::int32_t);
template std::expected<Tile*, AllocationError> Surface::tile_mut_impl<false>(std::int32_t, std::int32_t);

Tile& Surface::tile_mut(std::int32_t tx, std::int32_t ty) {
  // The outer star needs no check, because the non-fallible form throws where the other returns an
  // error.
  return **tile_mut_impl<false>(tx, ty);
}

std::expected<Tile*, AllocationError> Surface::try_tile_mut(std::int32_t tx, std::int32_t ty) {
  return tile_mut_impl<true>(tx, ty);
}

std::shared_ptr<Tile> Surface::solid_tile(std::span<const float> values) const {
  std::array<std::uint8_t, 20> pixel{};
  encode_pixel(format_, values, std::span(pixel).first(format_.bytes_per_pixel()));
  return std::make_shared<Tile>(Tile::filled(format_, pixel));
}

std::vector<TileEntry> Surface::take_tiles(const Rect& rect) {
  const geom::TileRange range = rect.tiles();
  std::vector<TileEntry> out;
  // Dividing straight back yields the plain count; the product is formed so that a list whose byte
  // size overflows panics before reserving.
  out.reserve(detail::product_or_panic(range.size(), sizeof(TileEntry)) / sizeof(TileEntry));
  std::shared_ptr<Tile> fill;
  for (TileCoord c : range) {
    auto it = tiles_.find(c);
    if (it != tiles_.end()) {
      out.emplace_back(c, std::move(it->second));
      // The move left a null pointer in the entry, and readers dereference entries unchecked, so
      // it must go at once.
      tiles_.erase(it);
      continue;
    }
    if (!fill) fill = std::make_shared<Tile>(Tile::filled(format_, default_bytes()));
    // All absent positions share one tile; its use count then makes tile_mut_impl copy it before
    // any write in place.
    out.emplace_back(c, fill);
  }
  return out;
}

std::expected<std::vector<TileEntry>, AllocationError> Surface::try_take_tiles(const Rect& rect) {
  const geom::TileRange range = rect.tiles();
  const std::uint64_t count = range.size();
  if (count > (std::uint64_t{1} << 60) - 1) return std::unexpected(AllocationError::TooLarge{});
  std::uint64_t list_bytes = detail::checked_product(count, sizeof(TileEntry)).value_or(UINT64_MAX);
  std::vector<TileEntry> out;
  try {
    // A list over the limit takes the same path as a failed reserve and is reported as
    // OutOfMemory.
    if (list_bytes > detail::allocation_limit()) throw std::bad_alloc();
    out.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{list_bytes});
  }
  // Everything is allocated before the first tile leaves the map.
  bool any_absent = count > tiles_.size();
  // More positions than stored tiles means at least one is absent, as with 9 positions and 4
  // tiles, so probing is needed only otherwise.
  if (!any_absent) {
    for (TileCoord c : range) {
      if (!tiles_.contains(c)) {
        any_absent = true;
        break;
      }
    }
  }
  std::shared_ptr<Tile> fill;
  if (any_absent) {
    auto filled = Tile::try_filled(format_, default_bytes());
    if (!filled) return std::unexpected(filled.error());
    fill = std::make_shared<Tile>(std::move(*filled));
  }
  for (TileCoord c : range) {
    auto it = tiles_.find(c);
    if (it != tiles_.end()) {
      out.emplace_back(c, std::move(it->second));
      tiles_.erase(it);
    } else {
      out.emplace_back(c, fill);
    }
  }
  return out;
}

void Surface::put_tiles(TileEntry entry) {
  put_tile(entry.first, std::move(entry.second));
}

void Surface::put_tile(TileCoord coord, std::shared_ptr<Tile> tile) {
  // The format is the caller's business, but a tile of the wrong size would let every later read
  // and write run past its bytes.
  if (!tile) base::panic("put_tiles: null tile");
  const std::size_t expected = format_.bytes_per_pixel() * TILE_PIXELS;
  if (tile->data.size() != expected)
    base::panic_assert_eq(tile->data.size(), expected, "tile data length mismatch");
  // A tile already at coord is replaced. The new one may still be shared with the caller; the next
  // write here then copies it.
  tiles_.insert_or_assign(coord, std::move(tile));
}

// ---- Equality ---------------------------------------------------------------------------------------

bool operator==(const Surface& a, const Surface& b) {
  if (!(a.format_ == b.format_)) return false;
  if (!std::ranges::equal(a.default_bytes(), b.default_bytes())) return false;
  if (a.tiles_.size() != b.tiles_.size()) return false;
  // Both maps are ordered and equally long, so walking them in step pairs equal keys, and the
  // first differing key settles the answer.
  for (auto ia = a.tiles_.begin(), ib = b.tiles_.begin(); ia != a.tiles_.end(); ++ia, ++ib) {
    if (ia->first != ib->first) return false;
    // Equal pointers mean the same tile, which spares comparing the bytes of tiles that the two
    // surfaces share.
    if (ia->second != ib->second && ia->second->data != ib->second->data) return false;
  }
  return true;
}

}  // namespace ostrel::raster
