#pragma once
// Integer pixel rectangles and the 256 × 256 tile grid. Rectangle and tile arithmetic saturates at
// the 32-bit limits instead of wrapping; empty rectangles are ordinary values.

#include <compare>
#include <cstdint>
#include <string>

#include "ostrel/base/saturating.hpp"

namespace ostrel::geom {

inline constexpr std::int32_t TILE_SIZE = 256;

struct TileCoord;
class TileRange;

// Half-open rectangle: x0 <= x < x1, y0 <= y < y1.
struct Rect {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;

  constexpr bool is_empty() const noexcept { return x0 >= x1 || y0 >= y1; }
  constexpr std::uint32_t width() const noexcept {
    return x0 < x1 ? static_cast<std::uint32_t>(static_cast<std::int64_t>(x1) - x0) : 0;
  }
  constexpr std::uint32_t height() const noexcept {
    return y0 < y1 ? static_cast<std::uint32_t>(static_cast<std::int64_t>(y1) - y0) : 0;
  }
  // width × height without overflow.
  constexpr std::uint64_t area() const noexcept { return std::uint64_t{width()} * height(); }
  constexpr bool contains(std::int32_t x, std::int32_t y) const noexcept {
    return x0 <= x && x < x1 && y0 <= y && y < y1;
  }
  // Smallest rectangle holding both; an empty operand is ignored (the second is returned when the
  // first is empty, even when both are).
  constexpr Rect union_with(const Rect& o) const noexcept {
    if (is_empty()) return o;
    if (o.is_empty()) return *this;
    return {x0 < o.x0 ? x0 : o.x0, y0 < o.y0 ? y0 : o.y0, x1 > o.x1 ? x1 : o.x1, y1 > o.y1 ? y1 : o.y1};
  }
  // The common part, or {0, 0, 0, 0}.
  constexpr Rect intersect(const Rect& o) const noexcept {
    Rect r{x0 > o.x0 ? x0 : o.x0, y0 > o.y0 ? y0 : o.y0, x1 < o.x1 ? x1 : o.x1, y1 < o.y1 ? y1 : o.y1};
    return r.is_empty() ? Rect{} : r;
  }
  constexpr Rect inflate(std::int32_t d) const noexcept {
    using base::sat_add, base::sat_sub;
    return {sat_sub(x0, d), sat_sub(y0, d), sat_add(x1, d), sat_add(y1, d)};
  }
  constexpr Rect translate(std::int32_t dx, std::int32_t dy) const noexcept {
    using base::sat_add;
    return {sat_add(x0, dx), sat_add(y0, dy), sat_add(x1, dx), sat_add(y1, dy)};
  }
  // The canvas rectangle of a document of the given size.
  static constexpr Rect from_size(std::uint32_t w, std::uint32_t h) noexcept {
    return {0, 0, static_cast<std::int32_t>(w > 2147483647u ? 2147483647u : w),
            static_cast<std::int32_t>(h > 2147483647u ? 2147483647u : h)};
  }
  // Every tile the rectangle touches, row by row.
  constexpr TileRange tiles() const noexcept;

  std::string debug_string() const;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Tile column and row: a pixel coordinate shifted right by 8 (arithmetically). Ordered column by
// column (tx first), which is the order of a surface's tile map.
struct TileCoord {
  std::int32_t tx = 0;
  std::int32_t ty = 0;

  static constexpr TileCoord of_pixel(std::int32_t x, std::int32_t y) noexcept { return {x >> 8, y >> 8}; }
  // The tile's pixel rectangle, saturating: tiles at the ends of the range are narrower or empty.
  constexpr Rect rect() const noexcept {
    std::int32_t x = axis(tx), y = axis(ty);
    return {x, y, base::sat_add(x, TILE_SIZE), base::sat_add(y, TILE_SIZE)};
  }
  friend constexpr auto operator<=>(const TileCoord&, const TileCoord&) = default;
  friend constexpr bool operator==(const TileCoord&, const TileCoord&) = default;

 private:
  static constexpr std::int32_t axis(std::int32_t t) noexcept {
    return base::clamp_cast<std::int32_t>(static_cast<std::int64_t>(t) * TILE_SIZE);
  }
};

// The tiles of a rectangle, row by row; the count is known before the first one.
class TileRange {
 public:
  constexpr TileRange() = default;
  constexpr TileRange(std::int32_t tx0, std::int32_t ty0, std::int32_t tx1, std::int32_t ty1) noexcept
      : tx0_(tx0), ty0_(ty0), tx1_(tx1), ty1_(ty1), empty_(false) {}

  class iterator {
   public:
    using value_type = TileCoord;
    using difference_type = std::ptrdiff_t;
    constexpr iterator() = default;
    constexpr iterator(const TileRange* r, std::int32_t tx, std::int32_t ty, bool end) : r_(r), tx_(tx), ty_(ty), end_(end) {}
    constexpr TileCoord operator*() const noexcept { return {tx_, ty_}; }
    constexpr iterator& operator++() noexcept {
      if (tx_ < r_->tx1_) {
        ++tx_;
      } else if (ty_ < r_->ty1_) {
        tx_ = r_->tx0_;
        ++ty_;
      } else {
        end_ = true;
      }
      return *this;
    }
    constexpr iterator operator++(int) noexcept {
      iterator t = *this;
      ++*this;
      return t;
    }
    constexpr bool operator==(const iterator& o) const noexcept {
      return end_ == o.end_ && (end_ || (tx_ == o.tx_ && ty_ == o.ty_));
    }

   private:
    const TileRange* r_ = nullptr;
    std::int32_t tx_ = 0, ty_ = 0;
    bool end_ = true;
  };

  constexpr iterator begin() const noexcept { return iterator(this, tx0_, ty0_, empty_); }
  constexpr iterator end() const noexcept { return iterator(this, 0, 0, true); }
  constexpr bool empty() const noexcept { return empty_; }
  constexpr std::uint64_t columns() const noexcept {
    return empty_ ? 0 : static_cast<std::uint64_t>(static_cast<std::int64_t>(tx1_) - tx0_ + 1);
  }
  constexpr std::uint64_t rows() const noexcept {
    return empty_ ? 0 : static_cast<std::uint64_t>(static_cast<std::int64_t>(ty1_) - ty0_ + 1);
  }
  constexpr std::uint64_t size() const noexcept { return columns() * rows(); }
  // Inclusive bounds of the tile columns and rows.
  constexpr std::int32_t tx0() const noexcept { return tx0_; }
  constexpr std::int32_t ty0() const noexcept { return ty0_; }
  constexpr std::int32_t tx1() const noexcept { return tx1_; }
  constexpr std::int32_t ty1() const noexcept { return ty1_; }

 private:
  std::int32_t tx0_ = 0, ty0_ = 0, tx1_ = -1, ty1_ = -1;
  bool empty_ = true;
};

constexpr TileRange Rect::tiles() const noexcept {
  if (is_empty()) return TileRange();
  return TileRange(x0 >> 8, y0 >> 8, (x1 - 1) >> 8, (y1 - 1) >> 8);
}

}  // namespace ostrel::geom
