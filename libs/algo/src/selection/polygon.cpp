/*
 * Fills a polygon into a float mask by the even-odd rule. Edges are collected once and sorted by
 * their top, then chunks of rows are scanned in parallel, each with its own active list over the
 * shared edges. Every scanline pairs up its sorted crossings and adds the covered spans to the
 * row.
 */
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/algo/selection/polygon.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "ostrel/algo/photo_util/par_rows.hpp"

namespace ostrel::algo::selection {
namespace {

// IEEE total order, so that stray NaN crossings sort somewhere definite.
std::int32_t order_key(float f) {
  std::int32_t b = std::bit_cast<std::int32_t>(f);
  // Flips the lower 31 bits of negative values, whose bit patterns otherwise order backwards: -2
  // then sorts before -1.
  return b ^ ((b >> 31) & 0x7fffffff);
}

constexpr std::size_t CHUNK_ROWS = 64;

}  // namespace

std::vector<float> polygon(std::span<const std::pair<float, float>> points, const geom::Rect& rect,
                           bool anti_alias) {
  const std::size_t w = rect.width();
  auto mask = base::mapped_vector<float>(static_cast<std::size_t>(rect.area()));
  if (points.size() < 3 || w == 0) return mask;
  std::vector<PolygonEdge> edges;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [xa, ya] = points[i];
    const auto [xb, yb] = points[(i + 1) % points.size()];
    // Skips horizontal edges, which would divide by zero below, and edges with a NaN y.
    if (!(ya < yb) && !(ya > yb)) continue;
    edges.push_back({xa, ya, xb, yb, std::min(ya, yb), std::max(ya, yb)});
  }
  std::ranges::stable_sort(edges, {}, &PolygonEdge::y_min);
  const int S = anti_alias ? 4 : 1;
  const float fs = static_cast<float>(S);
  const float fw = static_cast<float>(w);
  const float x0 = static_cast<float>(rect.x0);
  photo_util::par_rows(std::span(mask), CHUNK_ROWS * w, [&](std::size_t chunk, std::span<float> rows) {
    std::vector<const PolygonEdge*> active;
    std::vector<float> crossings;
    std::size_t next = 0;
    const std::size_t first_row = chunk * CHUNK_ROWS;
    for (std::size_t r = 0; r < rows.size() / w; ++r) {
      float* out = rows.data() + r * w;
      const float row_y = static_cast<float>(static_cast<std::int64_t>(rect.y0) + static_cast<std::int64_t>(first_row + r));
      for (int j = 0; j < S; ++j) {
        const float Y = row_y + (static_cast<float>(j) + 0.5f) / fs;
        while (next < edges.size() && edges[next].y_min <= Y) active.push_back(&edges[next++]);
        std::erase_if(active, [&](const PolygonEdge* e) { return !(e->y_max > Y); });
        crossings.clear();
        for (const PolygonEdge* e : active) {
          if (!(e->y_min <= Y)) continue;
          crossings.push_back(e->xa + (Y - e->ya) / (e->yb - e->ya) * (e->xb - e->xa));
        }
        std::ranges::sort(crossings, {}, order_key);
        for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
          const float lo = std::max(crossings[k] - x0, 0.0f);
          const float hi = std::min(crossings[k + 1] - x0, fw);
          // Also drops spans with a NaN end, before the casts to an index.
          if (!(hi > lo)) continue;
          const auto p0 = static_cast<std::size_t>(std::floor(lo));
          const auto p1 = static_cast<std::size_t>(std::min(std::ceil(hi), fw));
          for (std::size_t p = p0; p < p1; ++p) {
            const float fp = static_cast<float>(p);
            if (anti_alias) {
              // A span from 2.25 to 4 adds 0.75 / 4 to pixel 2; four such scanlines make 0.75.
              out[p] += std::max(std::min(fp + 1.0f, hi) - std::max(fp, lo), 0.0f) / fs;
            } else if (lo <= fp + 0.5f && fp + 0.5f < hi) {
              out[p] += 1.0f;
            }
          }
        }
      }
    }
  });
  return mask;
}

}  // namespace ostrel::algo::selection
