// The first fill of the coarsest level: the hole is closed ring by ring from its border. Every known
// pixel next to the ring is matched against the valid sources (comparing only known pixels), and each
// ring pixel becomes the weighted mean of what those matches predict for it.

#include <algorithm>
#include <cmath>
#include <limits>

#include "nonlocal_impl.hpp"

namespace ostrel::algo::nonlocal {

namespace {

// onion_peel repeats one cycle per ring: list the hole pixels touching known ones, gather the
// known pixels within p of them as support, search a match for each support pixel, then compute
// and store the ring's features. field, assigned and known carry over between rings, so later
// searches start from earlier matches, while ring_cost is finite only during the ring that set it.
// Parallel steps write to slots of their own index, and the shared arrays change only between
// those steps. A cancelled run returns nullopt and can leave field and features partly updated.
constexpr float INF = std::numeric_limits<float>::infinity();

// An infinite cost means that no usable match was found; the match beside it must then be ignored.
struct Found {
  Match match;
  float cost = INF;
};

}  // namespace

// The returned flags tell which entries of field received a match here; entries flagged 0 are
// still as the caller passed them.
std::optional<std::vector<std::uint8_t>> Solver::onion_peel(std::span<Match> field, std::uint64_t seed) {
  const std::size_t n_pixels = w * h;
  std::vector<std::uint8_t> known(n_pixels), assigned(n_pixels, 0);
  for (std::size_t i = 0; i < n_pixels; ++i) known[i] = hole[i] ? 0 : 1;
  std::vector<float> ring_cost(n_pixels, INF);
  std::vector<std::size_t> remaining;
  for (std::size_t i = 0; i < n_pixels; ++i) {
    if (hole[i]) remaining.push_back(i);
  }
  // The ring (plus one) in which a pixel was last collected as support, so a ring collects it once.
  std::vector<std::uint64_t> collected(n_pixels, 0);
  const std::int64_t W = static_cast<std::int64_t>(w), H = static_cast<std::int64_t>(h);
  std::vector<std::size_t> frontier, support;
  std::vector<Found> found;
  std::vector<float> fills;
  std::vector<std::uint8_t> filled;

  const auto search = [&](std::size_t i, std::uint64_t ring) -> Found {
    const auto x = static_cast<std::int32_t>(i % w), y = static_cast<std::int32_t>(i / w);
    Found best;
    const std::uint8_t* mask = known.data();
    // A match from an earlier ring is measured again because known has grown since: its old cost
    // covered fewer pixels and does not compare with the new ones.
    if (assigned[i] && candidate(field[i].x, field[i].y)) {
      const float e = dist(x, y, field[i].x, field[i].y, mask, INF);
      if (std::isfinite(e)) best = {field[i], e};
    }
    const auto try_candidate = [&](std::int64_t cx, std::int64_t cy) {
      if (!candidate(cx, cy)) return;
      const Match m{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)};
      const float e = dist(x, y, m.x, m.y, mask, best.cost);
      if (e < best.cost) best = {m, e};
    };
    // If the left neighbour (4, 7) matches (20, 9), then (5, 7) tries (21, 9), which continues the
    // same piece of source.
    const auto shift = [&](std::int64_t nx, std::int64_t ny, std::int32_t sx, std::int32_t sy) {
      if (nx < 0 || ny < 0 || nx >= W || ny >= H) return;
      const std::size_t n = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
      if (!assigned[n]) return;
      try_candidate(std::int64_t{field[n].x} + sx, std::int64_t{field[n].y} + sy);
    };
    shift(x - 1, y, 1, 0);
    shift(x + 1, y, -1, 0);
    shift(x, y - 1, 0, 1);
    shift(x, y + 1, 0, -1);
    SplitMix64 rng{(static_cast<std::uint64_t>(i) * 0x9E3779B9ULL) ^ seed ^ (ring << 48) ^ GAMMA};
    // With no sources, a count of 1 keeps the modulo defined, and the default Match then has to
    // pass candidate like any other.
    const std::uint64_t count = std::max<std::uint64_t>(sources.size(), 1);
    for (int k = 0; k < 8; ++k) {
      const std::uint64_t at = rng.next() % count;
      const Match m = at < sources.size() ? sources[at] : Match{};
      try_candidate(m.x, m.y);
    }
    // Offsets lie in [-r, r] around the best match so far, so the centre moves with each
    // improvement. On a 100 by 60 level r runs 100, 50, 25, 12, 6, 3, 1.
    for (std::int64_t r = std::max(W, H); r >= 1; r /= 2) {
      const std::uint64_t span = 2 * static_cast<std::uint64_t>(r) + 1;
      const auto ox = static_cast<std::int64_t>(rng.next() % span) - r;
      const auto oy = static_cast<std::int64_t>(rng.next() % span) - r;
      try_candidate(std::int64_t{best.match.x} + ox, std::int64_t{best.match.y} + oy);
    }
    return best;
  };

  for (std::uint64_t ring = 0;; ++ring) {
    if (cancel()) return std::nullopt;
    frontier.clear();
    for (std::size_t i : remaining) {
      const std::size_t x = i % w, y = i / w;
      if ((x > 0 && known[i - 1]) || (x + 1 < w && known[i + 1]) || (y > 0 && known[i - w]) ||
          (y + 1 < h && known[i + w]))
        frontier.push_back(i);
    }
    // Empty when the hole is closed, but also when the level had no known pixel to start from.
    if (frontier.empty()) break;
    support.clear();
    for (std::size_t i : frontier) {
      const std::int64_t fx = static_cast<std::int64_t>(i % w), fy = static_cast<std::int64_t>(i / w);
      for (std::int64_t yy = std::max<std::int64_t>(fy - p, 0); yy <= std::min<std::int64_t>(fy + p, H - 1);
           ++yy) {
        for (std::int64_t xx = std::max<std::int64_t>(fx - p, 0); xx <= std::min<std::int64_t>(fx + p, W - 1);
             ++xx) {
          const std::size_t q = static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx);
          if (!known[q] || collected[q] == ring + 1) continue;
          collected[q] = ring + 1;
          support.push_back(q);
        }
      }
    }
    // Every search reads the state the ring started from, so the pool's schedule does not matter.
    found.assign(support.size(), Found{});
    inpaint::for_rows(support.size(), support.size() > 64, [&](std::size_t k) {
      if (cancel()) return;
      found[k] = search(support[k], ring);
    });
    // Cancelled workers leave default entries in found, so this test has to come before found is
    // read.
    if (cancel()) return std::nullopt;
    std::vector<float> costs;
    for (std::size_t k = 0; k < support.size(); ++k) {
      if (!std::isfinite(found[k].cost)) continue;
      const std::size_t q = support[k];
      field[q] = found[k].match;
      assigned[q] = 1;
      ring_cost[q] = found[k].cost;
      costs.push_back(found[k].cost);
    }
    // Exact matches would give a quartile of 0 and a division by zero below, hence the floor. With
    // a quartile of 0.5 spread is 1, and a match of cost 0.5 weighs exp(-0.5), about 0.61.
    const float spread = costs.empty() ? 2.0f : 2.0f * std::max(upper_quartile(costs), 1e-6f);
    fills.assign(frontier.size() * f, 0.0f);
    filled.assign(frontier.size(), 0);
    inpaint::for_rows(frontier.size(), frontier.size() > 64, [&](std::size_t k) {
      const std::size_t i = frontier[k];
      const std::int64_t fx = static_cast<std::int64_t>(i % w), fy = static_cast<std::int64_t>(i / w);
      float* acc = fills.data() + k * f;
      float wsum = 0.0f;
      for (std::int64_t yy = std::max<std::int64_t>(fy - p, 0); yy <= std::min<std::int64_t>(fy + p, H - 1);
           ++yy) {
        for (std::int64_t xx = std::max<std::int64_t>(fx - p, 0); xx <= std::min<std::int64_t>(fx + p, W - 1);
             ++xx) {
          const std::size_t q = static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx);
          if (!std::isfinite(ring_cost[q])) continue;
          // Support pixel (10, 5) matched to (30, 8) predicts ring pixel (12, 4) from (32, 7), the
          // same step of (2, -1) away from the match.
          const std::int64_t ux = field[q].x + (fx - xx), uy = field[q].y + (fy - yy);
          if (!inside(ux, uy)) continue;
          const float wt = std::max(std::exp(-ring_cost[q] / spread), 1e-8f);
          const float* src =
              features.data() + (static_cast<std::size_t>(uy) * w + static_cast<std::size_t>(ux)) * f;
          for (std::size_t ch = 0; ch < f; ++ch) acc[ch] += wt * src[ch];
          wsum += wt;
        }
      }
      if (!(wsum > 0.0f)) return;
      for (std::size_t ch = 0; ch < f; ++ch) acc[ch] /= wsum;
      filled[k] = 1;
    });
    // Clearing just the support entries restores the all-infinite state; a cost left behind would
    // vote in the next ring.
    for (std::size_t k = 0; k < support.size(); ++k) ring_cost[support[k]] = INF;
    // A ring pixel no match reaches keeps its features but joins the known pixels all the same, so
    // every ring shrinks what remains.
    for (std::size_t k = 0; k < frontier.size(); ++k) {
      const std::size_t i = frontier[k];
      if (filled[k]) std::copy_n(fills.data() + k * f, f, features.data() + i * f);
      known[i] = 1;
    }
    std::erase_if(remaining, [&](std::size_t i) { return known[i] != 0; });
  }
  return assigned;
}

}  // namespace ostrel::algo::nonlocal
