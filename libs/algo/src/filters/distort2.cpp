// Displace, Shear and ZigZag: inverse mappings like the other distortions, one bilinear sample per
// output pixel at a position computed from the pixel centre (and, for Displace, its map) alone.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "distort_common.hpp"
#include "later_bodies.hpp"

namespace ostrel::algo::distort2 {
namespace {

using distort::Area;
using distort::map_tile;
using distort::Source;
using filters::ZigZagStyle;

// One channel of the map at whole map coordinates, clamped into the map; 0 where the map's window
// holds nothing.
float map_value(const image::Image& map, std::int64_t x, std::int64_t y, std::size_t channel) {
  const std::int64_t mw = map.rect.width(), mh = map.rect.height();
  x = std::clamp<std::int64_t>(x, 0, mw - 1);
  y = std::clamp<std::int64_t>(y, 0, mh - 1);
  if (!map.consistent() || channel >= map.channels) return 0;
  return map
      .samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(mw) + static_cast<std::size_t>(x)) *
                   map.channels +
               channel];
}

// The map interpolated bilinearly at a map position (map pixel centres at +0.5).
float map_sample(const image::Image& map, double x, double y, std::size_t channel) {
  const double u = x - 0.5, v = y - 0.5;
  const double fu = std::floor(u), fv = std::floor(v);
  const double fx = u - fu, fy = v - fv;
  const auto ix = static_cast<std::int64_t>(std::clamp(fu, -1e15, 1e15));
  const auto iy = static_cast<std::int64_t>(std::clamp(fv, -1e15, 1e15));
  const double top = map_value(map, ix, iy, channel) * (1 - fx) + map_value(map, ix + 1, iy, channel) * fx;
  const double bottom =
      map_value(map, ix, iy + 1, channel) * (1 - fx) + map_value(map, ix + 1, iy + 1, channel) * fx;
  return static_cast<float>(top * (1 - fy) + bottom * fy);
}

}  // namespace

Samples displace(const Window& w, const Tile& t, const FilterContext& cx, const filters::Displace& params) {
  const image::Image* map = params.displace_map.get();
  if (!map || map->rect.is_empty() || map->channels == 0) return image::crop(w, t);
  const Area a(cx.bounds);
  const double mw = map->rect.width(), mh = map->rect.height();
  const std::size_t vertical = map->channels > 2 ? 1 : 0;
  const double sx = double(params.horizontal) / 100 * 128, sy = double(params.vertical) / 100 * 128;
  const double ax0 = cx.bounds.x0, ay0 = cx.bounds.y0;
  return map_tile(w, t, cx, distort::undefined_edge(params.undefined), [&](double px, double py) -> Source {
    double mx, my;
    if (params.stretch) {
      mx = (px - ax0) / a.w * mw;
      my = (py - ay0) / a.h * mh;
    } else {
      mx = std::fmod(px - ax0, mw);
      my = std::fmod(py - ay0, mh);
      if (mx < 0) mx += mw;
      if (my < 0) my += mh;
    }
    const double h = map_sample(*map, mx, my, 0), v = map_sample(*map, mx, my, vertical);
    return {px + sx * 2 * (h - 0.5), py + sy * 2 * (v - 0.5)};
  });
}

Samples shear(const Window& w, const Tile& t, const FilterContext& cx, const filters::Points& points,
              filters::UndefinedAreas undefined) {
  const ShearShift shift(cx.bounds, points);
  // One shift per row of the tile, worked out before the pixels.
  std::vector<double> shifts(t.height());
  for (std::size_t j = 0; j < shifts.size(); ++j) shifts[j] = shift(double(t.y0) + double(j) + 0.5);
  return map_tile(w, t, cx, distort::undefined_edge(undefined), [&](double px, double py) -> Source {
    const auto row = static_cast<std::size_t>(std::floor(py) - t.y0);
    return {px - shifts[row], py};
  });
}

Samples zigzag(const Window& w, const Tile& t, const FilterContext& cx, ZigZagStyle style, float amount,
               float ridges) {
  return map_tile(w, t, cx, image::EDGE_REPEAT, ZigZagMap(cx.bounds, style, amount, ridges));
}

}  // namespace ostrel::algo::distort2
