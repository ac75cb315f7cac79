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
constexpr double PI = std::numbers::pi;

// The shear curve's points clamped into place, sorted down the area, one per position.
std::vector<std::pair<double, double>> curve_points(const filters::Points& points) {
  std::vector<std::pair<double, double>> sorted;
  sorted.reserve(points.size());
  for (const auto& [t, o] : points) {
    sorted.emplace_back(std::clamp(double(t), 0.0, 1.0), std::clamp(double(o), -1.0, 1.0));
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
  std::vector<std::pair<double, double>> kept;
  for (const auto& p : sorted) {
    if (!kept.empty() && std::abs(p.first - kept.back().first) < 0.000001) continue;
    kept.push_back(p);
  }
  return kept;
}

// The curve's horizontal offset at height m (0 top, 1 bottom of the area): a cubic Hermite spline
// through the points, flat beyond the first and the last.
double curve_at(const std::vector<std::pair<double, double>>& p, double m) {
  if (p.empty()) return 0;
  if (p.size() == 1 || m <= p.front().first) return p.front().second;
  if (m >= p.back().first) return p.back().second;
  std::size_t k = 0;
  while (k + 1 < p.size() && !(p[k].first <= m && m <= p[k + 1].first)) ++k;
  if (k + 1 >= p.size()) return p.back().second;
  const double tk = p[k].first, tk1 = p[k + 1].first;
  const double ok = p[k].second, ok1 = p[k + 1].second;
  const double h = std::max(tk1 - tk, 0.000001);
  const double s = (m - tk) / h;
  const double t0 = k > 0 ? h * (ok1 - p[k - 1].second) / std::max(tk1 - p[k - 1].first, 0.000001) : ok1 - ok;
  const double t1 =
      k + 2 < p.size() ? h * (p[k + 2].second - ok) / std::max(p[k + 2].first - tk, 0.000001) : ok1 - ok;
  const double s2 = s * s, s3 = s2 * s;
  return ok * (2 * s3 - 3 * s2 + 1) + t0 * (s3 - 2 * s2 + s) + ok1 * (3 * s2 - 2 * s3) + t1 * (s3 - s2);
}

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
  const auto curve = curve_points(points);
  const Area a(cx.bounds);
  // One shift per row of the tile, worked out before the pixels.
  std::vector<double> shifts(t.height());
  for (std::size_t j = 0; j < shifts.size(); ++j) {
    const double m = (double(t.y0) + double(j) + 0.5 - cx.bounds.y0) / a.h;
    shifts[j] = curve_at(curve, m) * a.w * 0.5;
  }
  return map_tile(w, t, cx, distort::undefined_edge(undefined), [&](double px, double py) -> Source {
    const auto row = static_cast<std::size_t>(std::floor(py) - t.y0);
    return {px - shifts[row], py};
  });
}

Samples zigzag(const Window& w, const Tile& t, const FilterContext& cx, ZigZagStyle style, float amount,
               float ridges) {
  const Area a(cx.bounds);
  const double amp = std::clamp(double(amount) / 100, -1.0, 1.0);
  const double r = std::max(std::clamp(double(ridges), 0.0, 20.0), 0.5);
  const double radius =
      std::min(double(cx.bounds.x1) - cx.bounds.x0, double(cx.bounds.y1) - cx.bounds.y0) / 2;
  return map_tile(w, t, cx, image::EDGE_REPEAT, [&](double px, double py) -> Source {
    if (a.empty || amp == 0) return {px, py};
    const double dx = px - a.cx, dy = py - a.cy;
    const double rho = std::sqrt(dx * dx + dy * dy);
    if (rho == 0 || !(rho < radius)) return {px, py};
    const double tt = rho / radius;
    const double j = amp * (1 - tt) * std::sin(2 * PI * r * tt);
    double turn = 0, reach = 0;
    switch (style) {
      case ZigZagStyle::PondRipples:
        turn = j * PI / (2 * r);
        break;
      case ZigZagStyle::OutFromCenter:
        reach = radius * j / (4 * r);
        break;
      case ZigZagStyle::AroundCenter:
        turn = j * PI / (4 * r);
        reach = radius * j / (8 * r);
        break;
    }
    const double theta = std::atan2(dy, dx) + turn;
    const double rr = std::max(rho + reach, 0.0);
    return {a.cx + rr * std::cos(theta), a.cy + rr * std::sin(theta)};
  });
}

}  // namespace ostrel::algo::distort2
