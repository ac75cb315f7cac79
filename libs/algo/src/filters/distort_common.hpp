#pragma once
// What the distort kernels share: the geometry of the filter area they are centred on, the edge rule
// their undefined areas choose, and the loop that samples every output pixel of a tile at the source
// position a mapping gives for its centre.

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <numbers>
#include <span>
#include <utility>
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

namespace ostrel::algo::distort2 {

// The shear curve's points clamped into place, sorted down the area, one per position.
inline std::vector<std::pair<double, double>> curve_points(const filters::Points& points) {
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
inline double curve_at(const std::vector<std::pair<double, double>>& p, double m) {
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

// Shear's horizontal shift of the row at the pixel centre py.
struct ShearShift {
  std::vector<std::pair<double, double>> curve;
  distort::Area a;
  double y0;
  ShearShift(const geom::Rect& bounds, const filters::Points& points)
      : curve(curve_points(points)), a(bounds), y0(bounds.y0) {}
  double operator()(double py) const { return curve_at(curve, (py - y0) / a.h) * a.w * 0.5; }
};

// ZigZag: each pixel turned about the centre and moved along its radius by a damped sine of its
// distance.
struct ZigZagMap {
  distort::Area a;
  double amp, r, radius;
  filters::ZigZagStyle style;
  ZigZagMap(const geom::Rect& bounds, filters::ZigZagStyle s, float amount, float ridges)
      : a(bounds),
        amp(std::clamp(double(amount) / 100, -1.0, 1.0)),
        r(std::max(std::clamp(double(ridges), 0.0, 20.0), 0.5)),
        radius(std::min(double(bounds.x1) - bounds.x0, double(bounds.y1) - bounds.y0) / 2),
        style(s) {}
  distort::Source operator()(double px, double py) const {
    constexpr double PI = std::numbers::pi;
    if (a.empty || amp == 0) return {px, py};
    const double dx = px - a.cx, dy = py - a.cy;
    const double rho = std::sqrt(dx * dx + dy * dy);
    if (rho == 0 || !(rho < radius)) return {px, py};
    const double tt = rho / radius;
    const double j = amp * (1 - tt) * std::sin(2 * PI * r * tt);
    double turn = 0, reach = 0;
    switch (style) {
      case filters::ZigZagStyle::PondRipples:
        turn = j * PI / (2 * r);
        break;
      case filters::ZigZagStyle::OutFromCenter:
        reach = radius * j / (4 * r);
        break;
      case filters::ZigZagStyle::AroundCenter:
        turn = j * PI / (4 * r);
        reach = radius * j / (8 * r);
        break;
    }
    const double theta = std::atan2(dy, dx) + turn;
    const double rr = std::max(rho + reach, 0.0);
    return {a.cx + rr * std::cos(theta), a.cy + rr * std::sin(theta)};
  }
  // The farthest any pixel moves: |j| is at most |amp|, which turns a pixel within the radius by an
  // arc of at most radius · |turn| and moves it along its radius by |reach|.
  double reach() const {
    const double most = std::abs(amp);
    switch (style) {
      case filters::ZigZagStyle::PondRipples:
        return radius * most * std::numbers::pi / (2 * r);
      case filters::ZigZagStyle::OutFromCenter:
        return radius * most / (4 * r);
      case filters::ZigZagStyle::AroundCenter:
        return radius * most * std::numbers::pi / (4 * r) + radius * most / (8 * r);
    }
    return 2 * radius;
  }
};

}  // namespace ostrel::algo::distort2
