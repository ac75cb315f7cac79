#include "ostrel/doc/slices/auto_slices.hpp"

#include <algorithm>
#include <cstdint>

namespace ostrel::doc::slices {
namespace {

void sort_unique(std::vector<std::int32_t>& edges) {
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

// Coverage is tested on the rectangles as given, unclipped: a stored slice reaching past the canvas
// still covers the canvas cells it overlaps.
bool covered(std::span<const geom::Rect> stored, std::int32_t x, std::int32_t y) {
  for (const auto& r : stored) {
    if (r.x0 <= x && x < r.x1 && r.y0 <= y && y < r.y1) return true;
  }
  return false;
}

}  // namespace

std::vector<geom::Rect> auto_slices(const geom::Rect& canvas, std::span<const geom::Rect> stored) {
  std::vector<geom::Rect> out;
  if (canvas.is_empty()) return out;

  std::vector<std::int32_t> xs{canvas.x0, canvas.x1};
  std::vector<std::int32_t> ys{canvas.y0, canvas.y1};
  for (const auto& r : stored) {
    const geom::Rect c{std::max(r.x0, canvas.x0), std::max(r.y0, canvas.y0), std::min(r.x1, canvas.x1),
                       std::min(r.y1, canvas.y1)};
    if (c.x0 < c.x1 && c.y0 < c.y1) {
      xs.push_back(c.x0);
      xs.push_back(c.x1);
      ys.push_back(c.y0);
      ys.push_back(c.y1);
    }
  }
  sort_unique(xs);
  sort_unique(ys);

  // Each run is merged as soon as it is made: the merge only ever looks at earlier results, so the
  // outcome equals collecting all runs first.
  auto place = [&](geom::Rect run) {
    for (auto& r : out) {
      if (r.x0 == run.x0 && r.x1 == run.x1 && r.y1 == run.y0) {
        r.y1 = run.y1;
        return;
      }
    }
    out.push_back(run);
  };

  for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
    const std::int32_t top = ys[k];
    const std::int32_t bottom = ys[k + 1];
    if (stored.empty()) {
      place({xs.front(), top, xs.back(), bottom});
      continue;
    }
    bool open = false;
    std::int32_t start = 0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      if (!covered(stored, xs[i], top)) {
        if (!open) {
          open = true;
          start = xs[i];
        }
      } else if (open) {
        place({start, top, xs[i], bottom});
        open = false;
      }
    }
    if (open) place({start, top, xs.back(), bottom});
  }
  return out;
}

}  // namespace ostrel::doc::slices
