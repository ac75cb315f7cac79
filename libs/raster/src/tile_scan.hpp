#pragma once
// Byte comparisons of tile rows against one pixel: content bounds, pruning and uniformity tests.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/raster/tile.hpp"
#include "sample_codec.hpp"

namespace ostrel::raster::detail {

// One tile row (256 pixels) of copies of a pixel, so that rows compare with a single memcmp.
class PixelRow {
 public:
  explicit PixelRow(std::span<const std::uint8_t> pixel)
      : pixel_size_(pixel.size()), size_(pixel.size() * 256) {
    std::uint8_t* dst = size_ <= sizeof(inline_) ? inline_ : (heap_.resize(size_), heap_.data());
    repeat_pixel(dst, pixel.data(), pixel_size_, 256);
  }
  PixelRow(const PixelRow&) = delete;
  PixelRow& operator=(const PixelRow&) = delete;

  const std::uint8_t* bytes() const noexcept { return size_ <= sizeof(inline_) ? inline_ : heap_.data(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t pixel_size() const noexcept { return pixel_size_; }
  bool is_zero() const noexcept {
    const std::uint8_t* b = bytes();
    for (std::size_t i = 0; i < pixel_size_; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  }

 private:
  std::size_t pixel_size_;
  std::size_t size_;
  std::uint8_t inline_[20 * 256];
  std::vector<std::uint8_t> heap_;
};

// Index of the first byte where a and b differ, or n.
inline std::size_t first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

// Index of the last byte where a and b differ; a and b must differ somewhere.
inline std::size_t last_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) noexcept {
  std::size_t i = n;
  for (; i >= 8; i -= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i - 8, 8);
    std::memcpy(&y, b + i - 8, 8);
    if (x != y) break;
  }
  while (i > 0) {
    --i;
    if (a[i] != b[i]) return i;
  }
  return 0;
}

// In-tile bounds of the pixels of `data` (a whole tile) that differ from the row's pixel. Rows equal
// to the pixel row are passed over with one comparison; the others are scanned from both ends.
inline std::optional<TileBounds> bounds_against(const std::uint8_t* data, const PixelRow& row) noexcept {
  const std::size_t n = row.size(), bpp = row.pixel_size();
  std::size_t x0 = 256, x1 = 0, y0 = 256, y1 = 0;
  for (std::size_t py = 0; py < 256; ++py) {
    const std::uint8_t* r = data + py * n;
    if (std::memcmp(r, row.bytes(), n) == 0) continue;
    std::size_t left = first_difference(r, row.bytes(), n) / bpp;
    std::size_t right = last_difference(r, row.bytes(), n) / bpp + 1;
    if (left < x0) x0 = left;
    if (right > x1) x1 = right;
    if (y0 == 256) y0 = py;
    y1 = py + 1;
  }
  if (y0 == 256) return std::nullopt;
  return TileBounds{static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0),
                    static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1)};
}

// Whether every pixel of the tile equals the row's pixel.
inline bool all_pixels_equal(const std::uint8_t* data, const PixelRow& row) noexcept {
  for (std::size_t py = 0; py < 256; ++py) {
    if (std::memcmp(data + py * row.size(), row.bytes(), row.size()) != 0) return false;
  }
  return true;
}

}  // namespace ostrel::raster::detail
