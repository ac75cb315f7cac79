// Region reads and writes. Every operation walks the tile positions of the rect once, looks each up
// once, and moves whole in-tile rows: decoded, quantized or copied as one run.

#include <algorithm>
#include <cstring>
#include <new>

#include "allocation.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/raster/encode.hpp"
#include "ostrel/raster/surface.hpp"
#include "sample_codec.hpp"
#include "tile_scan.hpp"

namespace ostrel::raster {

using geom::Rect;
using geom::TileCoord;

namespace {

// Byte offset of in-tile pixel (x & 255, y & 255).
inline std::size_t tile_offset(std::int64_t x, std::int64_t y, std::size_t bpp) noexcept {
  // The shifted row leaves the low eight bits free for the column, so the or acts as a sum. For x
  // = 300, y = -1 and 4 bytes per pixel: column 44, row 255, pixel 65324, byte 261296.
  return ((static_cast<std::size_t>(y & 255) << 8) | static_cast<std::size_t>(x & 255)) * bpp;
}

// Index of pixel (x, y) in a caller's array laid out row by row over rect.
inline std::size_t region_index(const Rect& rect, std::int64_t x, std::int64_t y) noexcept {
  // Differences are taken in 64 bits and are not negative for a pixel inside rect. With x0 = -10,
  // y0 = 5 and width 20, pixel (-8, 6) has index 1 × 20 + 2 = 22.
  return static_cast<std::size_t>(y - rect.y0) * rect.width() + static_cast<std::size_t>(x - rect.x0);
}

}  // namespace

// Expects room for width × height × channels floats at out and does not check it; each public read
// sizes or checks its buffer first. The tile pieces together cover the rect, so every float is
// written.
void Surface::fill_region(const Rect& rect, float* out) const {
  const std::size_t ch = format_.channels(), bpp = format_.bytes_per_pixel();
  // The default pixel is decoded once, when the first absent tile needs it (a row-sized read of
  // stored tiles should not pay for it); absent tiles are filled from a decoded row of it.
  float default_row[256 * color::MAX_CHANNELS];
  bool have_default = false;

  detail::with_sample_type(format_.sample, [&](auto s) {
    for (TileCoord t : rect.tiles()) {
      const Rect c = rect.intersect(t.rect());
      if (c.is_empty()) continue;
      auto it = tiles_.find(t);
      if (it == tiles_.end() && !have_default) {
        // Decodes a single pixel, ch samples; the loop below repeats it across the other 255
        // places of the row.
        detail::decode_run<decltype(s)::value>(default_.data(), default_row, ch);
        for (std::size_t i = 1; i < 256; ++i) std::copy_n(default_row, ch, default_row + i * ch);
        have_default = true;
      }
      const std::size_t run = c.width() * ch;
      for (std::int64_t y = c.y0; y < c.y1; ++y) {
        float* dst = out + region_index(rect, c.x0, y) * ch;
        if (it == tiles_.end()) {
          // All pixels of default_row are alike, so the copy can begin at its start whatever
          // column c.x0 falls on.
          std::memcpy(dst, default_row, run * sizeof(float));
        } else {
          // The source offset is in bytes, while run counts samples, as decode_run expects.
          detail::decode_run<decltype(s)::value>(it->second->data.data() + tile_offset(c.x0, y, bpp), dst,
                                                 run);
        }
      }
    }
  });
}

std::vector<float> Surface::read_region(const Rect& rect) const {
  std::vector<float> out;
  read_region_into(rect, out);
  return out;
}

std::expected<std::vector<float>, AllocationError> Surface::try_read_region(const Rect& rect) const {
  // Sizes are checked before anything is allocated: an overflowing product or one above the limit
  // gives TooLarge, and only a failing resize gives OutOfMemory.
  auto count = detail::checked_product(format_.channels(), rect.width(), rect.height());
  if (!count) return std::unexpected(AllocationError::TooLarge{});
  auto bytes = detail::checked_product(*count, sizeof(float));
  if (!bytes || *bytes > detail::allocation_limit()) return std::unexpected(AllocationError::TooLarge{});
  std::vector<float> out;
  try {
    out.resize(static_cast<std::size_t>(*count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{*bytes});
  }
  fill_region(rect, out.data());
  return out;
}

void Surface::read_region_into(const Rect& rect, std::vector<float>& out) const {
  // The size is exact, so a vector that was longer is cut. Passing the same vector again lets it
  // reuse its capacity.
  const std::size_t count = detail::product_or_panic(format_.channels(), rect.width(), rect.height());
  // Every element is overwritten below, so only the growth needs the zeros that resize writes.
  out.resize(count);
  fill_region(rect, out.data());
}

void Surface::read_region_into(const Rect& rect, base::RawFloats& out) const {
  out.resize(detail::product_or_panic(format_.channels(), rect.width(), rect.height()));
  fill_region(rect, out.data());
}

void Surface::read_region_into(const Rect& rect, std::span<float> out) const {
  const std::size_t count = detail::product_or_panic(format_.channels(), rect.width(), rect.height());
  // A span cannot be resized, so its length must match the rect exactly; anything else panics
  // before a float is written.
  if (out.size() != count) base::panic_assert_eq(out.size(), count, "region data length mismatch");
  fill_region(rect, out.data());
}

template <bool Fallible>
std::expected<void, AllocationError> Surface::write_region_impl(const Rect& rect,
                                                                std::span<const float> values) {
  const std::size_t ch = format_.channels(), bpp = format_.bytes_per_pixel();
  auto count = detail::checked_product(ch, rect.width(), rect.height());
  // An overflowing count and a length mismatch both end here, before any tile is touched: TooLarge
  // in the fallible form, a panic in the other.
  if (!count || values.size() != *count) {
    if constexpr (Fallible) {
      return std::unexpected(AllocationError::TooLarge{});
    } else {
      base::panic_assert_eq(values.size(), count.value_or(UINT64_MAX), "region data length mismatch");
    }
  }
  // The return type is spelled out because the lambda returns both std::unexpected and an empty
  // success, from which no common type could be deduced.
  return detail::with_sample_type(format_.sample, [&](auto s) -> std::expected<void, AllocationError> {
    for (TileCoord t : rect.tiles()) {
      const Rect c = rect.intersect(t.rect());
      if (c.is_empty()) continue;
      if (c == t.rect()) {
        // A whole tile that is absent or shared gets new storage encoded row by row, rather than
        // filled with the default pixel or copied first and then overwritten.
        auto it = tiles_.find(t);
        // A whole tile held by this surface alone is not caught here; it falls through and is
        // overwritten in place.
        if (it == tiles_.end() || it->second.use_count() != 1) {
          std::shared_ptr<Tile> fresh;
          try {
            fresh = std::make_shared<Tile>();
            // With the full size reserved, the 256 row inserts below do not reallocate, so
            // allocation can fail only inside this try block.
            fresh->data.reserve(bpp * TILE_PIXELS);
          } catch (const std::bad_alloc&) {
            if constexpr (!Fallible) throw;
            return std::unexpected(AllocationError::OutOfMemory{bpp * TILE_PIXELS});
          }
          // Room for the widest row, at 4 bytes per sample. Rows are encoded here first because
          // reserved vector storage holds no elements yet; insert then appends the 256 × bpp bytes
          // in use.
          std::uint8_t row[256 * color::MAX_CHANNELS * 4];
          for (std::int64_t y = c.y0; y < c.y1; ++y) {
            detail::encode_run<decltype(s)::value>(values.data() + region_index(rect, c.x0, y) * ch, row, 256 * ch);
            fresh->data.insert(fresh->data.end(), row, row + 256 * bpp);
          }
          if (it == tiles_.end()) {
            tiles_.emplace(t, std::move(fresh));
          } else {
            // Only the pointer is exchanged, so other holders of the shared tile keep its old
            // bytes.
            it->second = std::move(fresh);
          }
          continue;
        }
      }
      // Partly covered tiles need their old pixels around the written part, so they are copied or
      // filled with the default first. This must come before the data pointer is taken, since it
      // may put a new tile in the map.
      auto tile = tile_mut_impl<Fallible>(t.tx, t.ty);
      if (!tile) return std::unexpected(tile.error());
      std::uint8_t* data = (*tile)->data.data();
      const std::size_t run = c.width() * ch;
      for (std::int64_t y = c.y0; y < c.y1; ++y) {
        detail::encode_run<decltype(s)::value>(values.data() + region_index(rect, c.x0, y) * ch,
                                               data + tile_offset(c.x0, y, bpp), run);
      }
    }
    return {};
  });
}

void Surface::write_region(const Rect& rect, std::span<const float> values) {
  (void)write_region_impl<false>(rect, values);
}

std::expected<void, AllocationError> Surface::try_write_region(const Rect& rect,
                                                               std::span<const float> values) {
  return write_region_impl<true>(rect, values);
}

std::vector<std::uint8_t> Surface::to_interleaved(const Rect& rect) const {
  const std::size_t bpp = format_.bytes_per_pixel();
  std::vector<std::uint8_t> out(detail::product_or_panic(bpp, rect.width(), rect.height()));
  // An empty rect has no bytes to copy, so the default row is not built.
  if (out.empty()) return out;
  const detail::PixelRow default_row(default_bytes());
  for (TileCoord t : rect.tiles()) {
    const Rect c = rect.intersect(t.rect());
    if (c.is_empty()) continue;
    auto it = tiles_.find(t);
    // Null marks an absent tile; its rows are then copied from the default row, which serves any
    // starting column.
    const std::uint8_t* src = it == tiles_.end() ? nullptr : it->second->data.data();
    const std::size_t run = c.width() * bpp;
    for (std::int64_t y = c.y0; y < c.y1; ++y) {
      std::memcpy(out.data() + region_index(rect, c.x0, y) * bpp,
                  src ? src + tile_offset(c.x0, y, bpp) : default_row.bytes(), run);
    }
  }
  return out;
}

void Surface::write_interleaved(const Rect& rect, std::span<const std::uint8_t> bytes) {
  const std::size_t bpp = format_.bytes_per_pixel();
  // Decided once for the whole write, since only float samples need more than a byte copy.
  const bool floats = format_.sample == color::SampleType::F32;
  auto count = detail::checked_product(bpp, rect.width(), rect.height());
  if (!count || bytes.size() != *count) {
    // An overflowing product shows up as UINT64_MAX, so the panic reports a mismatch in that case
    // too.
    base::panic_assert_eq(bytes.size(), count.value_or(UINT64_MAX), "interleaved length mismatch");
  }
  for (TileCoord t : rect.tiles()) {
    const Rect c = rect.intersect(t.rect());
    if (c.is_empty()) continue;
    // Makes the tile present and unshared before its bytes are written, and keeps the pixels
    // outside c.
    std::uint8_t* data = tile_mut(t.tx, t.ty).data.data();
    const std::size_t run = c.width() * bpp;
    for (std::int64_t y = c.y0; y < c.y1; ++y) {
      std::uint8_t* to = data + tile_offset(c.x0, y, bpp);
      const std::uint8_t* from = bytes.data() + region_index(rect, c.x0, y) * bpp;
      // Stored bytes of floats keep the rule of every float written (finite.hpp).
      if (floats) {
        // run is in bytes and a float sample has four: a full row of four float channels is 4096
        // bytes, or 1024 samples.
        detail::finite_run(from, to, run / 4);
      } else {
        std::memcpy(to, from, run);
      }
    }
  }
}

Surface Surface::from_interleaved(const color::PixelFormat& format, const Rect& rect,
                                  std::span<const std::uint8_t> bytes) {
  // Pixels outside rect keep the default of a freshly constructed surface.
  Surface s(format);
  s.write_interleaved(rect, bytes);
  return s;
}

void Surface::fill_rect(const Rect& rect, std::span<const float> values) {
  const std::size_t ch = format_.channels(), bpp = format_.bytes_per_pixel();
  // Too few values panic before any tile changes; values beyond the channel count are ignored.
  if (values.size() < ch) base::panic_index(values.size(), values.size());
  std::array<std::uint8_t, 20> pixel{};
  encode_pixel(format_, values.first(ch), std::span(pixel).first(bpp));
  const detail::PixelRow row{std::span(pixel).first(bpp)};
  // Positions the rect covers completely share one solid tile, made at the first of them.
  std::shared_ptr<Tile> solid;
  for (TileCoord t : rect.tiles()) {
    const Rect tile_rect = t.rect();
    const Rect c = rect.intersect(tile_rect);
    if (c.is_empty()) continue;
    if (c == tile_rect) {
      if (!solid) solid = std::make_shared<Tile>(Tile::filled(format_, std::span(pixel).first(bpp)));
      // Replaces whatever was stored, without reading or copying it. A rect from (0, 0) to (600,
      // 256) puts the solid tile at columns 0 and 1 and writes only x = 0 to 87 of tile 2. While
      // several positions hold the tile, a later write to one of them copies it first.
      tiles_.insert_or_assign(t, solid);
      continue;
    }
    std::uint8_t* data = tile_mut(t.tx, t.ty).data.data();
    const std::size_t run = c.width() * bpp;
    for (std::int64_t y = c.y0; y < c.y1; ++y)
      std::memcpy(data + tile_offset(c.x0, y, bpp), row.bytes(), run);
  }
}

// Reads one channel at x0, x0 + step and so on along row y, looking each tile up once for all the
// outputs that fall into it.
void Surface::sample_row_strided(std::int32_t y, std::int32_t x0, std::int32_t step, std::size_t channel,
                                 std::span<float> out) const {
  const std::size_t bpp = format_.bytes_per_pixel();
  // Decoding the default sample also checks the channel index.
  const float fallback = color::read_sample(default_bytes(), format_.sample, channel);
  // A step below 1 counts as 1, which also keeps the division by s below valid.
  const std::int64_t s = step < 1 ? 1 : step;
  const std::size_t n = out.size();
  detail::with_sample_type(format_.sample, [&](auto st) {
    constexpr color::SampleType S = decltype(st)::value;
    const std::size_t sample_offset = channel * color::bytes(S);
    std::size_t i = 0;
    while (i < n) {
      // Positions past the 32-bit range hold no tile; they read as the default.
      std::int64_t x;
      if (__builtin_mul_overflow(static_cast<std::int64_t>(i), s, &x) || __builtin_add_overflow(x, x0, &x) ||
          x > INT32_MAX) {
        // Positions only grow with i, so once one is out of range all the later ones are too, and
        // the rest is filled in one go.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.end(), fallback);
        return;
      }
      // One run per tile column: the outputs whose x stays inside this tile.
      std::size_t run = static_cast<std::size_t>((256 - (x & 255) + s - 1) / s);
      // The quotient is rounded up: x = 250 with step 3 gives (6 + 2) / 3 = 2, for columns 250 and
      // 253, and the next x, 256, starts a new tile. The upper bound stops the run at the end of
      // out and is at least 1 because i < n.
      run = std::clamp<std::size_t>(run, 1, n - i);
      auto it = tiles_.find(TileCoord::of_pixel(static_cast<std::int32_t>(x), y));
      if (it == tiles_.end()) {
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), run, fallback);
      } else {
        // Shifting the base by the channel's offset makes each pixel offset below land on the
        // wanted sample.
        const std::uint8_t* data = it->second->data.data() + sample_offset;
        for (std::size_t k = 0; k < run; ++k) {
          // The samples are not adjacent in memory, so each is decoded as a run of one. The run
          // length keeps every x within the tile found above.
          detail::decode_run<S>(data + tile_offset(x + static_cast<std::int64_t>(k) * s, y, bpp), &out[i + k],
                                1);
        }
      }
      i += run;
    }
  });
}

}  // namespace ostrel::raster
