/*
 * Builds up a stroke's coverage in square tiles kept in a map, so that only touched parts of the
 * canvas take memory. Dab values are laid over the stored coverage one rectangle at a time, and
 * two maps can be merged by taking the stronger coverage at each pixel. Both operations widen
 * bounds_, which may reach past the pixels that really hold coverage. The edge and colour planes
 * are allocated on demand, so either may be empty in a tile whose coverage is filled. Lookups read
 * a missing tile as zero coverage.
 */
#include "ostrel/paint/coverage.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/base/panic.hpp"

namespace ostrel::paint {
namespace {

constexpr std::int32_t tile_of(std::int32_t v) noexcept {
  // The shift rounds towards minus infinity, so pixel -1 falls in tile -1, where a division would
  // put it in tile 0 with pixel 0.
  return v >> COV_TILE_SHIFT;
}

// The larger of two edge values; a NaN on one side yields the other.
float edge_max(float a, float b) noexcept {
  return std::fmax(a, b);
}

}  // namespace

std::size_t CovKeyHash::operator()(const CovKey& k) const noexcept {
  // Going through uint32 keeps a negative ty from sign-extending over the half that holds tx.
  std::uint64_t z =
      (std::uint64_t{static_cast<std::uint32_t>(k.tx)} << 32) | static_cast<std::uint32_t>(k.ty);
  z ^= z >> 33;
  z *= 0xFF51AFD7ED558CCDull;
  z ^= z >> 33;
  return static_cast<std::size_t>(z);
}

void CoverageMap::accumulate(const geom::Rect& rect, std::span<const float> values,
                             std::optional<std::span<const float>> color,
                             std::optional<std::span<const float>> edges, float opacity) {
  if (rect.is_empty()) return;
  const std::size_t width = rect.width();
  const std::uint64_t count = rect.area();
  if (values.size() < count) base::panic_index(count - 1, values.size());
  if (edges && edges->size() < count) base::panic_index(count - 1, edges->size());
  const bool use_color = color && channels_ > 0;
  if (use_color && color->size() < channels_) base::panic_index(channels_ - 1, color->size());
  bounds_ = bounds_.is_empty() ? rect : bounds_.union_with(rect);

  const float o = opacity;
  const std::size_t ch = channels_;
  // x1 and y1 are exclusive, hence the - 1: a rectangle ending at 64 does not touch the tile that
  // starts there.
  for (std::int32_t ty = tile_of(rect.y0); ty <= tile_of(rect.y1 - 1); ++ty) {
    for (std::int32_t tx = tile_of(rect.x0); tx <= tile_of(rect.x1 - 1); ++tx) {
      const CovKey key{tx, ty};
      const geom::Rect part = cov_tile_rect(key).intersect(rect);
      if (part.is_empty()) continue;
      // Looks for one positive value before touching the map, so that the empty corners of a dab
      // allocate no tile.
      bool any = false;
      for (std::int32_t y = part.y0; y < part.y1 && !any; ++y) {
        const float* row =
            values.data() + static_cast<std::size_t>(y - rect.y0) * width + (part.x0 - rect.x0);
        for (std::int32_t x = 0; x < part.x1 - part.x0; ++x) {
          if (row[x] > 0.0f) {
            any = true;
            break;
          }
        }
      }
      if (!any) continue;
      auto [it, made] = tiles_.try_emplace(key);
      CovTile& tile = it->second;
      if (made) {
        try {
          tile.cov.assign(COV_TILE_PIXELS, 0.0f);
        } catch (...) {
          // Takes the new entry out again when its allocation fails, so no tile without a coverage
          // plane stays behind.
          tiles_.erase(it);
          throw;
        }
      }
      if (use_color && tile.color.empty()) tile.color.assign(COV_TILE_PIXELS * ch, 0.0f);
      if (edges && tile.edge.empty()) tile.edge.assign(COV_TILE_PIXELS, 0.0f);
      const std::int32_t ox = tx * COV_TILE_SIZE, oy = ty * COV_TILE_SIZE;
      for (std::int32_t y = part.y0; y < part.y1; ++y) {
        const std::size_t src = static_cast<std::size_t>(y - rect.y0) * width;
        const std::size_t dst = static_cast<std::size_t>(y - oy) * COV_TILE_SIZE;
        for (std::int32_t x = part.x0; x < part.x1; ++x) {
          const std::size_t s = src + static_cast<std::size_t>(x - rect.x0);
          const float v = values[s];
          // Written as a negation so that NaN is skipped along with zero and negative values.
          if (!(v > 0.0f)) continue;
          const std::size_t i = dst + static_cast<std::size_t>(x - ox);
          // Comes before the opacity test, so the edge still grows where coverage has already
          // reached its ceiling.
          if (edges) tile.edge[i] = edge_max(tile.edge[i], (*edges)[s]);
          const float c = tile.cov[i];
          if (!(o > c)) continue;
          // Moves coverage towards the ceiling o by the fraction v: from 0.5 with o = 0.8 and v =
          // 0.5 it becomes 0.65.
          const float next = c + v * (o - c);
          if (!(next > c)) continue;
          if (use_color) {
            // The share of the new colour that yields the same rise in coverage: 0.5 to 0.65 gives
            // 0.15 / 0.5 = 0.3. Starting from zeros, the stored colour stays premultiplied by the
            // coverage.
            const float a = c < 1.0f ? (next - c) / (1.0f - c) : 0.0f;
            float* dst_color = tile.color.data() + i * ch;
            for (std::size_t k = 0; k < ch; ++k) dst_color[k] = a * (*color)[k] + (1.0f - a) * dst_color[k];
          }
          tile.cov[i] = next;
        }
      }
    }
  }
}

void CoverageMap::union_max(const CoverageMap& other) {
  if (bounds_.is_empty()) {
    bounds_ = other.bounds_;
  } else if (!other.bounds_.is_empty()) {
    bounds_ = bounds_.union_with(other.bounds_);
  }
  const std::size_t ch = channels_;
  for (const auto& [key, theirs] : other.tiles_) {
    auto it = tiles_.find(key);
    if (it == tiles_.end()) {
      tiles_.emplace(key, theirs);
      continue;
    }
    CovTile& ours = it->second;
    if (ours.edge.empty()) {
      ours.edge = theirs.edge;
    } else {
      const std::size_t n = std::min(ours.edge.size(), theirs.edge.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (theirs.edge[i] > ours.edge[i]) ours.edge[i] = theirs.edge[i];
      }
    }
    const std::size_t n = std::min(ours.cov.size(), theirs.cov.size());
    const bool colors = ch > 0 && !ours.color.empty() && !theirs.color.empty();
    for (std::size_t i = 0; i < n; ++i) {
      // On a tie our pixel stays. The colour is copied only with the coverage that wins, so the
      // two keep belonging together.
      if (!(theirs.cov[i] > ours.cov[i])) continue;
      ours.cov[i] = theirs.cov[i];
      if (colors && (i + 1) * ch <= ours.color.size() && (i + 1) * ch <= theirs.color.size()) {
        std::copy_n(theirs.color.data() + i * ch, ch, ours.color.data() + i * ch);
      }
    }
  }
}

const CovTile* CoverageMap::tile_at(std::int32_t x, std::int32_t y) const {
  const auto it = tiles_.find(CovKey{tile_of(x), tile_of(y)});
  return it == tiles_.end() ? nullptr : &it->second;
}

float CoverageMap::coverage_at(std::int32_t x, std::int32_t y) const {
  const CovTile* tile = tile_at(x, y);
  if (!tile || tile->cov.empty()) return 0.0f;
  // Offsets count from the tile's own origin, so they are not negative even left of or above zero:
  // y = -1 lies in row 63 of tile -1.
  const std::size_t i = static_cast<std::size_t>(y - (tile_of(y) << COV_TILE_SHIFT)) * COV_TILE_SIZE +
                        static_cast<std::size_t>(x - (tile_of(x) << COV_TILE_SHIFT));
  return tile->cov[i];
}

// Sorting gives callers an order that does not depend on how the map iterates.
std::vector<CovKey> CoverageMap::sorted_keys() const {
  std::vector<CovKey> keys;
  keys.reserve(tiles_.size());
  for (const auto& entry : tiles_) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::uint64_t CoverageMap::held_bytes() const noexcept {
  std::uint64_t bytes = 0;
  for (const auto& [key, tile] : tiles_) {
    // Counts capacity, not size, since that is what the vectors hold; the map's own nodes and
    // buckets are left out.
    bytes += sizeof(key) + sizeof(tile) +
             (tile.cov.capacity() + tile.edge.capacity() + tile.color.capacity()) * sizeof(float);
  }
  return bytes;
}

}  // namespace ostrel::paint
