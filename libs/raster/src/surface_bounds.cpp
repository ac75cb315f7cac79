/*
 * Finds where a surface has tiles or pixels that differ from the default, and drops tiles that
 * hold nothing else. content_bounds and prune compare stored pixels with a row of the default
 * pixel. tile_bounds and has_tiles_in look only at the map's keys, so a stored tile full of
 * default pixels still counts for them.
 */
#include <algorithm>
#include <vector>

#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/surface.hpp"
#include "tile_scan.hpp"

namespace ostrel::raster {

using geom::Rect;
using geom::TileCoord;

Rect Surface::content_bounds() const {
  if (tiles_.empty()) return {};
  std::int32_t min_tx = INT32_MAX, max_tx = INT32_MIN, min_ty = INT32_MAX, max_ty = INT32_MIN;
  for (const auto& [c, tile] : tiles_) {
    min_tx = std::min(min_tx, c.tx);
    max_tx = std::max(max_tx, c.tx);
    min_ty = std::min(min_ty, c.ty);
    max_ty = std::max(max_ty, c.ty);
  }
  // Border tiles first: once they have set the bounds, most interior tiles lie inside them and are
  // skipped without a scan.
  struct Visit {
    std::int64_t depth;
    const TileMap::value_type* entry;
  };
  std::vector<Visit> order;
  order.reserve(tiles_.size());
  for (const auto& e : tiles_) {
    const std::int64_t tx = e.first.tx, ty = e.first.ty;
    // Depth is the distance in tiles to the nearest side of the box around all tiles: in a 5 × 5
    // block the rim has 0 and the centre 2. It is taken in 64 bits because two 32-bit coordinates
    // can lie further apart than 32 bits hold.
    order.push_back({std::min({tx - min_tx, max_tx - tx, ty - min_ty, max_ty - ty}), &e});
  }
  std::ranges::stable_sort(order, {}, &Visit::depth);

  const detail::PixelRow row(default_bytes());
  Rect bounds{};
  bool found = false;
  for (const Visit& v : order) {
    const Rect tr = v.entry->first.rect();
    if (!bounds.is_empty() && bounds.x0 <= tr.x0 && bounds.y0 <= tr.y0 && tr.x1 <= bounds.x1 &&
        tr.y1 <= bounds.y1) {
      continue;
    }
    auto b = detail::bounds_against(v.entry->second->data.data(), row);
    if (!b) continue;
    using base::sat_add;
    // The box found is relative to the tile. Saturation matters in the last tile column, where
    // 2147483392 + 256 would pass INT32_MAX.
    const Rect r{sat_add(tr.x0, std::int32_t{b->x0}), sat_add(tr.y0, std::int32_t{b->y0}),
                 sat_add(tr.x0, std::int32_t{b->x1}), sat_add(tr.y0, std::int32_t{b->y1})};
    if (!found) {
      bounds = r;
      found = true;
    } else {
      bounds = {std::min(bounds.x0, r.x0), std::min(bounds.y0, r.y0), std::max(bounds.x1, r.x1),
                std::max(bounds.y1, r.y1)};
    }
  }
  return bounds;
}

Rect Surface::tile_bounds() const {
  Rect r{};
  for (const auto& [c, tile] : tiles_) r = r.union_with(c.rect());
  return r;
}

bool Surface::has_tiles_in(const Rect& rect) const {
  const geom::TileRange range = rect.tiles();
  if (range.empty() || tiles_.empty()) return false;
  // Probing every position answers the same as scanning the map; take whichever is shorter.
  if (range.size() > tiles_.size()) {
    return std::ranges::any_of(tiles_, [&](const auto& e) {
      return range.tx0() <= e.first.tx && e.first.tx <= range.tx1() && range.ty0() <= e.first.ty &&
             e.first.ty <= range.ty1();
    });
  }
  for (TileCoord c : range) {
    if (tiles_.contains(c)) return true;
  }
  return false;
}

void Surface::prune() {
  const detail::PixelRow row(default_bytes());
  // No pixel changes its value by this, since an absent tile reads as the default.
  std::erase_if(tiles_, [&](const auto& e) { return detail::all_pixels_equal(e.second->data.data(), row); });
}

}  // namespace ostrel::raster
