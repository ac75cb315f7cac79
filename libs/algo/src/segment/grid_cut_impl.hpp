/*
 * Labels an image grid by a minimum cut between a foreground source and a background sink. Only
 * free pixels become graph nodes; the influence of a fixed neighbour is folded into the terminal
 * capacities of the free one. The graph is filled first, solved once, and then read back into the
 * mask.
 */
#pragma once
// The grid cut, generic over its weight function so that the n-link weight is inlined in the edge
// loop of every caller in this library; grid_cut_cancellable wraps it for outside callers.

#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/segment/grid_cut.hpp"
#include "ostrel/algo/segment/maxflow.hpp"

namespace ostrel::algo::segment::detail {

struct Forward {
  int dx, dy;
  float dist;
};
// Half of the eight neighbours; the other four are these reversed, so visiting each pixel's
// forward edges meets every adjacent pair once. Starts and the edge reservation below depend on
// this set.
inline constexpr Forward FORWARD_NEIGHBOURS[4] = {{1, 0, 1.0f}, {0, 1, 1.0f}, {1, 1, 1.4142135f}, {-1, 1, 1.4142135f}};

inline float sq_diff(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// Returns nullopt when cancelled and an empty mask when the sizes do not fit, so callers must
// check the size as well.
template <class W>
std::optional<Mask> grid_cut_impl(const RgbImage& image, std::span<const float> cost_fg,
                                  std::span<const float> cost_bg, std::span<const std::uint8_t> fixed,
                                  const W& weight, Cancel cancel) {
  const std::uint64_t w = image.width, h = image.height;
  // With both sides below 2^31 the product stays below 2^62 and cannot wrap.
  if (w >= (1ull << 31) || h >= (1ull << 31)) return Mask{};
  const std::uint64_t n = w * h;
  if (n >= 4294967293ull || image.data.size() < n || cost_fg.size() < n || cost_bg.size() < n ||
      fixed.size() < n)
    return Mask{};
  std::vector<std::int32_t> node(n, -1);
  Mask result(n, 0);
  std::uint64_t free_count = 0;
  for (std::uint64_t p = 0; p < n; ++p) {
    if (fixed[p] == FREE) {
      node[p] = static_cast<std::int32_t>(free_count++);
    } else if (fixed[p] == FIXED_FG) {
      result[p] = 1;
    }
  }
  if (free_count == 0) return result;
  if (cancel()) return std::nullopt;
  // Edges join two free pixels and each pixel starts at most four, so the reservation is not
  // exceeded.
  maxflow::Graph g = maxflow::Graph::with_capacity(free_count, 4 * free_count);
  for (std::uint64_t p = 0; p < n; ++p) {
    // The order is crossed on purpose: a pixel that ends on the sink side, background, cuts its
    // source link and so pays cost_bg.
    if (node[p] >= 0) g.add_terminal_caps(static_cast<std::uint64_t>(node[p]), cost_bg[p], cost_fg[p]);
  }
  const auto visit = [&](std::uint64_t p) {
    const std::uint64_t x = p % w, y = p / w;
    const std::int32_t np = node[p];
    for (const Forward& f : FORWARD_NEIGHBOURS) {
      const std::int64_t qx = static_cast<std::int64_t>(x) + f.dx;
      const std::uint64_t qy = y + f.dy;
      if (qx < 0 || qx >= static_cast<std::int64_t>(w) || qy >= h) continue;
      const std::uint64_t q = qy * w + static_cast<std::uint64_t>(qx);
      const std::int32_t nq = node[q];
      if (np < 0 && nq < 0) continue;
      // Diagonal pairs are farther apart and count less: a weight of 1 becomes about 0.71.
      const float wt = weight(sq_diff(image.data[p], image.data[q])) / f.dist;
      if (np >= 0 && nq >= 0) {
        g.add_edge(static_cast<std::uint64_t>(np), static_cast<std::uint64_t>(nq), wt, wt);
      } else {
        const std::int32_t free_node = np >= 0 ? np : nq;
        const std::uint8_t other = np >= 0 ? fixed[q] : fixed[p];
        // The weight is paid when the free pixel takes the label opposite to its fixed neighbour,
        // so it is added to the terminal of the neighbour's own side.
        if (other == FIXED_FG) {
          g.add_terminal_caps(static_cast<std::uint64_t>(free_node), wt, 0.0f);
        } else {
          g.add_terminal_caps(static_cast<std::uint64_t>(free_node), 0.0f, wt);
        }
      }
    }
  };
  // With few free pixels, a scan of the whole image would mostly hit the early continue. Starts
  // gives the remaining pixels in the same ascending order, so both branches add the same edges in
  // the same sequence.
  if (free_count < n / 8) {
    std::vector<std::uint64_t> free;
    free.reserve(free_count);
    for (std::uint64_t p = 0; p < n; ++p)
      if (node[p] >= 0) free.push_back(p);
    Starts starts(free, w);
    while (auto p = starts.next()) visit(*p);
  } else {
    for (std::uint64_t p = 0; p < n; ++p) visit(p);
  }
  if (cancel() || !g.maxflow_with(cancel)) return std::nullopt;
  for (std::uint64_t p = 0; p < n; ++p) {
    if (node[p] >= 0) result[p] = g.is_source_side(static_cast<std::uint64_t>(node[p])) ? 1 : 0;
  }
  return result;
}

}  // namespace ostrel::algo::segment::detail
