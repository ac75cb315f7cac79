#pragma once
// What the distort kernels share: the geometry of the filter area they are centred on, the edge rule
// their undefined areas choose, and the loop that samples every output pixel of a tile at the source
// position a mapping gives for its centre.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/image.hpp"
#include "ostrel/algo/filters/params.hpp"

namespace ostrel::algo::distort {

// A position in the source window.
struct Source {
  double x, y;
};

// The filter area: its half sizes and centre, and its whole sizes raised to at least 1.
struct Area {
  double hw = 0, hh = 0, cx = 0, cy = 0, w = 1, h = 1;
  bool empty = true;

  explicit Area(const geom::Rect& r) {
    empty = r.is_empty();
    if (!empty) {
      hw = (double(r.x1) - r.x0) / 2;
      hh = (double(r.y1) - r.y0) / 2;
    }
    cx = r.x0 + hw;
    cy = r.y0 + hh;
    const double width = double(r.x1) - r.x0, height = double(r.y1) - r.y0;
    w = width > 1 ? width : 1;
    h = height > 1 ? height : 1;
  }
};

// Wrap, repeat or transparent as the sampler's edge rule.
inline int undefined_edge(filters::UndefinedAreas undefined) {
  return 2 - static_cast<int>(undefined);
}

// The tile's output: each pixel sampled at map(centre x, centre y), rows from the top.
template <class Map>
std::vector<float> map_tile(const image::Image& window, const geom::Rect& tile, const FilterContext& context,
                            int edge, Map&& map) {
  const std::size_t c = window.channels;
  std::vector<float> out(tile.area() * c);
  float* o = out.data();
  for (std::int32_t y = tile.y0; y < tile.y1; ++y) {
    const double py = double(y) + 0.5;
    for (std::int32_t x = tile.x0; x < tile.x1; ++x, o += c) {
      const Source s = map(double(x) + 0.5, py);
      image::sample(window, static_cast<float>(s.x), static_cast<float>(s.y), edge, context.bounds,
                    context.alpha, std::span<float>(o, c));
    }
  }
  return out;
}

// The same for a mapping whose horizontal shift depends on the row alone and whose vertical shift on
// the column alone (Wave, Ripple): each shift is worked out once per row or column of the tile.
template <class RowShift, class ColumnShift>
std::vector<float> shift_tile(const image::Image& window, const geom::Rect& tile,
                              const FilterContext& context, int edge, RowShift&& dx_of_row,
                              ColumnShift&& dy_of_column) {
  std::vector<double> dy(tile.width());
  for (std::int32_t x = tile.x0; x < tile.x1; ++x)
    dy[std::size_t(x - tile.x0)] = dy_of_column(double(x) + 0.5);
  const std::size_t c = window.channels;
  std::vector<float> out(tile.area() * c);
  float* o = out.data();
  for (std::int32_t y = tile.y0; y < tile.y1; ++y) {
    const double py = double(y) + 0.5;
    const double dx = dx_of_row(py);
    for (std::int32_t x = tile.x0; x < tile.x1; ++x, o += c) {
      const double px = double(x) + 0.5;
      image::sample(window, static_cast<float>(px + dx),
                    static_cast<float>(py + dy[std::size_t(x - tile.x0)]), edge, context.bounds,
                    context.alpha, std::span<float>(o, c));
    }
  }
  return out;
}

}  // namespace ostrel::algo::distort
