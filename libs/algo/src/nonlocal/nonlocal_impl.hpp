#pragma once
// One level of the non-local completion: its features and maps, the patch distance, PatchMatch
// passes, weighted voting, the onion peel of the coarsest level, the copy of the best matches and
// the seam repairs that follow it on the finest level.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "inpaint/inpaint_impl.hpp"
#include "ostrel/algo/nonlocal.hpp"

namespace ostrel::algo::nonlocal {

using inpaint::GAMMA;
using inpaint::Match;
using inpaint::SplitMix64;

// Levels below this many pixels stay off the pool.
inline constexpr std::size_t PARALLEL_PIXELS = 16384;

struct Sources {
  std::vector<std::uint8_t> map;  // w × h, 1 where a hole-free patch may be centred
  std::vector<Match> list;        // the set entries in row-major order
};
Sources valid_sources(std::size_t w, std::size_t h, std::span<const std::uint8_t> hole, std::int32_t p);

struct Copy {
  std::size_t pixel = 0;
  std::size_t source = 0;
  float cost = 0.0f;
};

class Solver {
 public:
  std::vector<float> features;       // w × h × (c + 2)
  std::vector<std::uint8_t> valid;   // w × h
  std::vector<Match> sources;        // the valid centres, row-major
  std::vector<std::uint8_t> target;  // w × h: within chessboard distance p of a hole pixel
  std::span<const std::uint8_t> hole;
  base::FunctionRef<bool()> cancel = raster::interrupt::never;
  std::size_t w = 0, h = 0, f = 0, c = 0;
  std::int32_t p = 1;
  std::vector<std::size_t> hole_rows;  // h + 1: the hole pixels above each row; see prepare()

  // Counts the hole pixels per row once the hole map is set.
  void prepare();

  bool inside(std::int64_t x, std::int64_t y) const noexcept {
    return x >= 0 && y >= 0 && x < static_cast<std::int64_t>(w) && y < static_cast<std::int64_t>(h);
  }
  bool candidate(std::int64_t x, std::int64_t y) const noexcept {
    return inside(x, y) && valid[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
  }
  bool large() const noexcept { return w * h >= PARALLEL_PIXELS; }

  float dist(std::int32_t tx, std::int32_t ty, std::int32_t sx, std::int32_t sy, const std::uint8_t* mask,
             float bound) const;
  void refresh_costs(std::span<const Match> field, std::span<float> costs) const;
  void patchmatch(std::span<Match> field, std::span<float> costs, std::uint64_t k, std::uint64_t seed,
                  std::int32_t radius) const;
  float vote(std::span<const Match> field, std::span<const float> costs, bool first);
  // The assigned flags, or none when cancelled.
  std::optional<std::vector<std::uint8_t>> onion_peel(std::span<Match> field, std::uint64_t seed);
  std::vector<Copy> copy_best(std::span<const Match> field, std::span<const float> costs);
  void blend_seams(std::span<const Copy> copies, float texture_scale);
  void fuse_seams(std::span<const Copy> copies, float texture_scale);

  // body(q, u) for every target q within p of (x, y) with a finite cost whose match, taken at the
  // offset of (x, y) from q, is the level pixel u; dy outer, dx inner.
  template <class F>
  void covering(std::size_t x, std::size_t y, std::span<const Match> field, std::span<const float> costs,
                F&& body) const {
    for (std::int32_t dy = -p; dy <= p; ++dy) {
      for (std::int32_t dx = -p; dx <= p; ++dx) {
        const std::int64_t qx = static_cast<std::int64_t>(x) + dx, qy = static_cast<std::int64_t>(y) + dy;
        if (!inside(qx, qy)) continue;
        const std::size_t q = static_cast<std::size_t>(qy) * w + static_cast<std::size_t>(qx);
        if (!target[q] || !std::isfinite(costs[q])) continue;
        const std::int64_t ux = field[q].x - dx, uy = field[q].y - dy;
        if (!inside(ux, uy)) continue;
        body(q, static_cast<std::size_t>(uy) * w + static_cast<std::size_t>(ux));
      }
    }
  }

  // body(x, y, slot) for every hole pixel, slot being its rank among the hole pixels in row-major
  // order; one task per row. A row that starts after a stop is skipped and reported so in the
  // returned flags (1: done).
  template <class F>
  std::vector<std::uint8_t> per_hole_cell(F&& body) const {
    std::vector<std::uint8_t> done(h, 0);
    inpaint::for_rows(h, large(), [&](std::size_t y) {
      if (cancel()) return;
      const std::uint8_t* row = hole.data() + y * w;
      std::size_t slot = hole_rows[y];
      for (std::size_t x = 0; x < w && slot < hole_rows[y + 1]; ++x) {
        if (row[x]) body(x, y, slot++);
      }
      done[y] = 1;
    });
    return done;
  }
};

// How many pyramid levels a hole of this chessboard radius wants: enough halvings to bring its
// thickness down to about one patch, while every level keeps three patches on each side.
std::size_t level_count(std::size_t width, std::size_t height, std::uint32_t radius, std::int32_t p);

// The value of rank min(k − 1, ⌊3k / 4⌋) of the values, which are reordered; the list is not empty.
float upper_quartile(std::vector<float>& values);

}  // namespace ostrel::algo::nonlocal
