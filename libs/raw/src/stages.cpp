#include "stages.hpp"

#include <algorithm>
#include <cmath>

#include "demosaic.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::raw::stages {

std::optional<std::vector<float>> gain_row(const Sensor& s, std::uint64_t r, std::uint64_t c0, std::uint64_t n,
                                           std::uint64_t p) {
  const Rect& a = s.active_area;
  if (a.width == 0 || a.height == 0 || r < a.top || s.gain_maps.empty()) return std::nullopt;
  const std::uint64_t dr = r - a.top;
  std::optional<std::vector<float>> factors;
  for (const GainMap& g : s.gain_maps) {
    if (p < g.plane || p - g.plane >= g.planes || dr < g.top || dr >= g.bottom) continue;
    if (g.row_pitch == 0 ? dr != g.top : (dr - g.top) % g.row_pitch != 0) continue;
    const std::vector<float> gains = g.row(p - g.plane, (static_cast<double>(dr) + 0.5) / static_cast<double>(a.height));
    if (!factors) factors.emplace(n, 1.0f);
    const double last = g.points_h == 0 ? 0.0 : static_cast<double>(g.points_h - 1);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (c0 + i < a.left) continue;
      const std::uint64_t j = c0 + i - a.left;
      if (j < g.left || j >= g.right) continue;
      if (g.col_pitch == 0 ? j != g.left : (j - g.left) % g.col_pitch != 0) continue;
      double G = ((static_cast<double>(j) + 0.5) / static_cast<double>(a.width) - g.origin_h) / g.spacing_h;
      G = G >= 0 ? std::min(G, last) : 0.0;
      const std::uint64_t i0 = std::min(static_cast<std::uint64_t>(G), g.points_h == 0 ? 0 : g.points_h - 1);
      const std::uint64_t i1 = std::min(i0 + 1, g.points_h == 0 ? 0 : g.points_h - 1);
      const float g0 = i0 < gains.size() ? gains[i0] : 1.0f, g1 = i1 < gains.size() ? gains[i1] : 1.0f;
      (*factors)[i] *= g0 + (g1 - g0) * static_cast<float>(G - static_cast<double>(i0));
    }
  }
  return factors;
}

float tone(std::span<const std::pair<float, float>> points, float x) {
  if (points.empty()) return x;
  const auto [x0, y0] = points.front();
  if (x <= x0) return x0 > 0 ? x * y0 / x0 : y0;
  if (x >= points.back().first) return points.back().second;
  std::size_t k = static_cast<std::size_t>(
      std::upper_bound(points.begin(), points.end(), x, [](float v, const auto& p) { return v < p.first; }) - points.begin());
  k = std::clamp<std::size_t>(k, 1, points.size() - 1);
  const auto [a, ya] = points[k - 1];
  const auto [b, yb] = points[k];
  return ya + (yb - ya) * (std::log2(x) - std::log2(a)) / (std::log2(b) - std::log2(a));
}

GammaLut GammaLut::with_curve(std::span<const std::pair<float, float>> points) {
  GammaLut g;
  g.table.resize(4098);
  for (std::size_t i = 0; i <= 4097; ++i) {
    const float a = i >= 4096 ? 1.0f : static_cast<float>(i) / 4096.0f;
    const float y = std::clamp(tone(points, a * a), 0.0f, 1.0f);
    g.table[i] = std::pow(y, 0.5555556f) * 65535;
  }
  return g;
}

GammaLut GammaLut::with_tone(const std::optional<ToneCurve>& curve) {
  GammaLut g;
  g.table.resize(4098);
  if (!curve) {
    for (std::size_t i = 0; i < 4096; ++i) g.table[i] = 65535 * std::pow(static_cast<float>(i) / 4096.0f, 1.1111112f);
    g.table[4096] = g.table[4097] = 65535;
    return g;
  }
  const auto& p = curve->points;
  for (std::size_t i = 0; i <= 4097; ++i) {
    const double a = std::min(static_cast<double>(i) / 4096, 1.0);
    double y = a;
    if (p.size() >= 2) {
      std::size_t k = 0;
      while (k < p.size() && p[k].first < a) ++k;
      k = k == 0 ? 1 : std::min(k, std::max<std::size_t>(p.size() - 1, 1));
      const auto [x0, y0] = p[k - 1];
      const auto [x1, y1] = p[k];
      y = x1 - x0 <= 0 ? y0 : y0 + std::clamp((a - x0) / (x1 - x0), 0.0, 1.0) * (y1 - y0);
    }
    g.table[i] = static_cast<float>(std::pow(y * y, 1 / 1.8) * 65535);
  }
  return g;
}


Oriented orient(std::vector<std::uint16_t> px, std::uint32_t w, std::uint32_t h, std::uint16_t o) {
  if (o < 2 || o > 8) return {std::move(px), w, h};
  const std::uint32_t ow = o >= 5 ? h : w, oh = o >= 5 ? w : h;
  std::vector<std::uint16_t> out(std::size_t{ow} * oh * 3);
  const std::size_t per = demosaic::rows_per_chunk(ow);
  base::parallel_for((oh + per - 1) / per, [&](std::size_t k) {
    for (std::size_t Y = k * per; Y < std::min<std::size_t>(oh, (k + 1) * per); ++Y)
      for (std::size_t X = 0; X < ow; ++X) {
        std::size_t sx, sy;
        switch (o) {
          case 2: sx = w - 1 - X, sy = Y; break;
          case 3: sx = w - 1 - X, sy = h - 1 - Y; break;
          case 4: sx = X, sy = h - 1 - Y; break;
          case 5: sx = Y, sy = X; break;
          case 6: sx = Y, sy = h - 1 - X; break;
          case 7: sx = w - 1 - Y, sy = h - 1 - X; break;
          default: sx = w - 1 - Y, sy = X; break;
        }
        const std::uint16_t* s = px.data() + (sy * w + sx) * 3;
        std::uint16_t* d = out.data() + (Y * ow + X) * 3;
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
  });
  return {std::move(out), ow, oh};
}

}  // namespace ostrel::raw::stages
