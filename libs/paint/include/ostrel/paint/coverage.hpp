#pragma once
// The coverage of one brush stroke: sparse 64 × 64 tiles that only grow. A tile exists only where
// some dab gave a pixel a value above zero, so a long thin stroke holds memory for the band it
// swept, not for its bounding box.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "ostrel/geom/rect.hpp"

namespace ostrel::paint {

inline constexpr std::int32_t COV_TILE_SHIFT = 6;
inline constexpr std::int32_t COV_TILE_SIZE = 1 << COV_TILE_SHIFT;
inline constexpr std::size_t COV_TILE_PIXELS = COV_TILE_SIZE * COV_TILE_SIZE;

// Pixel (x, y) of tile (tx, ty) is entry (y − 64·ty) × 64 + (x − 64·tx) of each list.
struct CovTile {
  std::vector<float> cov;    // 4096 values 0..1
  std::vector<float> edge;   // empty, or 4096: the largest edge value any dab gave the pixel
  std::vector<float> color;  // empty, or 4096 × channels: paint colour pre-weighted by coverage
};

struct CovKey {
  std::int32_t tx = 0;
  std::int32_t ty = 0;
  friend constexpr bool operator==(const CovKey&, const CovKey&) = default;
  // Column by column, then row: the order tiles are composited in.
  friend constexpr bool operator<(const CovKey& a, const CovKey& b) {
    return a.tx != b.tx ? a.tx < b.tx : a.ty < b.ty;
  }
};

struct CovKeyHash {
  std::size_t operator()(const CovKey& k) const noexcept;
};

class CoverageMap {
 public:
  using Tiles = std::unordered_map<CovKey, CovTile, CovKeyHash>;

  // `channels`: colour samples kept per pixel, 0 when colour is not accumulated.
  explicit CoverageMap(unsigned channels = 0) : channels_(channels) {}

  // Adds one dab: `values` (flow × coverage) and `edges`, when given, row-major over `rect`;
  // `color` holds at least `channels` samples. Coverage rises towards `opacity` and never past it.
  // std::bad_alloc when a tile cannot be made; the map then holds the dab's earlier tiles.
  void accumulate(const geom::Rect& rect, std::span<const float> values,
                  std::optional<std::span<const float>> color, std::optional<std::span<const float>> edges,
                  float opacity);
  // Per-pixel maximum with `other`, the colour following whichever map covered the pixel more.
  void union_max(const CoverageMap& other);

  unsigned channels() const noexcept { return channels_; }
  // Union of every accumulated dab rectangle; (0, 0, 0, 0) before the first.
  const geom::Rect& bounds() const noexcept { return bounds_; }
  const Tiles& tiles() const noexcept { return tiles_; }
  // The tile holding (x, y), or null.
  const CovTile* tile_at(std::int32_t x, std::int32_t y) const;
  // The coverage at (x, y); 0 where no tile is stored.
  float coverage_at(std::int32_t x, std::int32_t y) const;
  // The stored tile keys in ascending (column, row) order.
  std::vector<CovKey> sorted_keys() const;
  // Bytes held by the tiles' lists.
  std::uint64_t held_bytes() const noexcept;

 private:
  Tiles tiles_;
  unsigned channels_ = 0;
  geom::Rect bounds_{};
};

// The square of pixels a coverage tile stands for.
constexpr geom::Rect cov_tile_rect(const CovKey& k) noexcept {
  const std::int64_t x = std::int64_t{k.tx} * COV_TILE_SIZE, y = std::int64_t{k.ty} * COV_TILE_SIZE;
  auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
  };
  return {clamp(x), clamp(y), clamp(x + COV_TILE_SIZE), clamp(y + COV_TILE_SIZE)};
}

}  // namespace ostrel::paint
