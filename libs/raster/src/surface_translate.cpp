#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "sample_codec.hpp"
#include "tile_scan.hpp"

namespace ostrel::raster {

using base::sat_add;
using base::sat_sub;
using geom::Rect;
using geom::TileCoord;

namespace {

Rect shift_back(const Rect& r, std::int32_t dx, std::int32_t dy) {
  return {sat_sub(r.x0, dx), sat_sub(r.y0, dy), sat_sub(r.x1, dx), sat_sub(r.y1, dy)};
}

// Source tiles met by the uniform shortcut: each is scanned at most once per call and remembered as
// not uniform, or as uniform with the index of the representative of its pixel value.
class UniformTable {
 public:
  explicit UniformTable(std::size_t bpp) : bpp_(bpp) {}

  std::optional<std::size_t> classify(const std::shared_ptr<Tile>& tile) {
    // Keyed by address: the source holds every key alive for the whole call.
    auto [it, inserted] = known_.try_emplace(tile.get());
    if (!inserted) return it->second;
    const std::uint8_t* d = tile->data.data();
    // All pixels equal the first exactly when the bytes repeat with the pixel's period.
    if (std::memcmp(d, d + bpp_, tile->data.size() - bpp_) != 0) return it->second = std::nullopt;
    for (std::size_t i = 0; i < reps_.size(); ++i) {
      if (std::memcmp(reps_[i]->data.data(), d, bpp_) == 0) return it->second = i;
    }
    reps_.push_back(tile);
    return it->second = reps_.size() - 1;
  }
  const std::shared_ptr<Tile>& representative(std::size_t i) const { return reps_[i]; }

 private:
  std::size_t bpp_;
  std::unordered_map<const Tile*, std::optional<std::size_t>> known_;
  std::vector<std::shared_ptr<Tile>> reps_;
};

}  // namespace

Surface Surface::translated(std::int32_t dx, std::int32_t dy, const Rect& keep) const {
  Surface out(format_);
  out.default_ = default_;
  if (keep.is_empty() || tiles_.empty()) return out;

  // A move by whole tiles re-keys the tiles that meet keep and shares them; a later entry wins
  // where saturation lands two tiles on one position.
  if ((dx & 255) == 0 && (dy & 255) == 0) {
    for (const auto& [c, tile] : tiles_) {
      if (c.rect().intersect(keep).is_empty()) continue;
      out.tiles_.insert_or_assign(TileCoord{sat_add(c.tx, dx / 256), sat_add(c.ty, dy / 256)}, tile);
    }
    return out;
  }

  const Rect moved = keep.translate(dx, dy);
  std::vector<TileCoord> candidates;
  for (const auto& [c, tile] : tiles_) {
    const Rect tr = c.rect();
    if (tr.intersect(keep).is_empty()) continue;
    const Rect dest = tr.translate(dx, dy).intersect(moved);
    for (TileCoord d : dest.tiles()) candidates.push_back(d);
  }
  std::ranges::sort(candidates);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  const std::size_t bpp = format_.bytes_per_pixel(), row_bytes = 256 * bpp;
  const detail::PixelRow default_row(default_bytes());
  // Fresh buffers are zeroed, which already is an all-zero default.
  const bool fill_default = !default_row.is_zero();
  UniformTable uniform(bpp);
  const std::int64_t kx0 = std::int64_t{keep.x0} + dx, kx1 = std::int64_t{keep.x1} + dx;

  // Source tiles of a destination tile: at most two columns and two rows, looked up once each.
  struct Lookup {
    TileCoord coord;
    const Tile* tile;
  };
  std::vector<Lookup> lookups;
  auto source_tile = [&](std::int64_t sx, std::int64_t sy) -> const Tile* {
    const TileCoord c{static_cast<std::int32_t>(sx >> 8), static_cast<std::int32_t>(sy >> 8)};
    for (const Lookup& l : lookups) {
      if (l.coord == c) return l.tile;
    }
    auto it = tiles_.find(c);
    const Tile* t = it == tiles_.end() ? nullptr : it->second.get();
    lookups.push_back({c, t});
    return t;
  };

  // Uniform shortcut: a destination showing only stored tiles of one uniform value shares the
  // representative of that value instead of composing.
  auto shared = [&](TileCoord d) -> std::optional<std::size_t> {
    const Rect t = d.rect();
    const Rect s = shift_back(t, dx, dy);
    const bool exact = s.width() == 256 && s.height() == 256 && std::int64_t{s.x0} + dx == t.x0 &&
                       std::int64_t{s.y0} + dy == t.y0 && t.width() == 256 && t.height() == 256;
    if (!exact || keep.x0 > s.x0 || keep.y0 > s.y0 || s.x1 > keep.x1 || s.y1 > keep.y1) return std::nullopt;
    std::optional<std::size_t> rep;
    for (TileCoord sc : s.tiles()) {
      auto it = tiles_.find(sc);
      std::optional<std::size_t> r = it == tiles_.end() ? std::nullopt : uniform.classify(it->second);
      if (!r || (rep && *rep != *r)) return std::nullopt;
      rep = r;
    }
    return rep;
  };
  // Every other destination is a tile of its own, weighed before the first is made.
  std::vector<std::optional<std::size_t>> reps(candidates.size());
  std::uint64_t composing = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    reps[i] = shared(candidates[i]);
    composing += !reps[i];
  }
  if (!tile_budget::admit_tiles(composing, format_)) throw std::bad_alloc();

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const TileCoord d = candidates[i];
    if (const std::optional<std::size_t> rep = reps[i]) {
      const auto& tile = uniform.representative(*rep);
      if (std::memcmp(tile->data.data(), default_.data(), bpp) != 0)
        out.tiles_.emplace_hint(out.tiles_.end(), d, tile);
      continue;
    }

    // Compose the tile row by row in 64-bit coordinates: columns whose source lies in keep are
    // copied in runs that end at source tile borders, the rest is default.
    lookups.clear();
    auto composed = std::make_shared<Tile>();
    composed->data.resize(bpp * TILE_PIXELS);
    std::uint8_t* data = composed->data.data();
    const std::int64_t X0 = std::int64_t{d.tx} * 256, Y0 = std::int64_t{d.ty} * 256;
    auto fill = [&](std::uint8_t* dst, std::int64_t count) {
      if (fill_default && count > 0)
        std::memcpy(dst, default_row.bytes(), static_cast<std::size_t>(count) * bpp);
    };
    for (std::int64_t r = 0; r < 256; ++r) {
      std::uint8_t* row = data + static_cast<std::size_t>(r) * row_bytes;
      const std::int64_t sy = Y0 + r - dy;
      const std::int64_t a = std::max(X0, kx0), b = std::min(X0 + 256, kx1);
      if (sy < keep.y0 || sy >= keep.y1 || a >= b) {
        fill(row, 256);
        continue;
      }
      fill(row, a - X0);
      fill(row + static_cast<std::size_t>(b - X0) * bpp, X0 + 256 - b);
      for (std::int64_t x = a; x < b;) {
        const std::int64_t sx = x - dx;
        const std::int64_t len = std::min(b - x, 256 - (sx & 255));
        std::uint8_t* dst = row + static_cast<std::size_t>(x - X0) * bpp;
        if (const Tile* src = source_tile(sx, sy)) {
          std::memcpy(
              dst,
              src->data.data() +
                  ((static_cast<std::size_t>(sy & 255) << 8) | static_cast<std::size_t>(sx & 255)) * bpp,
              static_cast<std::size_t>(len) * bpp);
        } else {
          fill(dst, len);
        }
        x += len;
      }
    }
    if (!detail::all_pixels_equal(data, default_row))
      out.tiles_.emplace_hint(out.tiles_.end(), d, std::move(composed));
  }
  return out;
}

}  // namespace ostrel::raster
