/*
 * Holds the per-row and per-pixel steps of development: applying gain and value maps, building
 * tone tables and turning the finished image. Map positions are relative to the active area, so
 * rows and columns are shifted by its origin before any lookup. gain_row collects gains as factors
 * for the caller, while map_row changes the values in place and interleaves both kinds of map in
 * their recorded order. The tables are indexed by the square root of linear light, and whatever
 * encodes with them has to use that same scale.
 */
#include "stages.hpp"

#include <algorithm>
#include <cmath>

#include "demosaic.hpp"
#include "lanes.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::raw::stages {

namespace {

// Multiplies the factors of the n columns from c0 on by the gains of one map in row dr of the
// active area, plane p; false when the map does not reach the row.
bool apply_gain_map(const GainMap& g, const Rect& a, std::uint64_t dr, std::uint64_t c0, std::uint64_t n,
                    std::uint64_t p, float* factors) {
  if (p < g.plane || p - g.plane >= g.planes || dr < g.top || dr >= g.bottom) return false;
  // A zero pitch stands for the first row alone, which also avoids a modulo by zero; columns work
  // likewise.
  if (g.row_pitch == 0 ? dr != g.top : (dr - g.top) % g.row_pitch != 0) return false;
  // Maps are laid over the active area in fractions of its size, so the row's centre is passed:
  // row 0 of 4000 gives 0.000125.
  const std::vector<float> gains =
      g.row(p - g.plane, (static_cast<double>(dr) + 0.5) / static_cast<double>(a.height));
  const double last = g.points_h == 0 ? 0.0 : static_cast<double>(g.points_h - 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Factors left of the active area stay as they were, and the subtraction below cannot wrap.
    if (c0 + i < a.left) continue;
    const std::uint64_t j = c0 + i - a.left;
    if (j < g.left || j >= g.right) continue;
    if (g.col_pitch == 0 ? j != g.left : (j - g.left) % g.col_pitch != 0) continue;
    // Finishes across columns what row() did between rows. Column 1 of 4 with spacing 0.5 and
    // origin 0 gives 0.375 / 0.5 = 0.75, so the factor is g0 + 0.75 * (g1 - g0).
    double G = ((static_cast<double>(j) + 0.5) / static_cast<double>(a.width) - g.origin_h) / g.spacing_h;
    G = G >= 0 ? std::min(G, last) : 0.0;
    const std::uint64_t i0 = std::min(static_cast<std::uint64_t>(G), g.points_h == 0 ? 0 : g.points_h - 1);
    const std::uint64_t i1 = std::min(i0 + 1, g.points_h == 0 ? 0 : g.points_h - 1);
    const float g0 = i0 < gains.size() ? gains[i0] : 1.0f, g1 = i1 < gains.size() ? gains[i1] : 1.0f;
    factors[i] *= g0 + (g1 - g0) * static_cast<float>(G - static_cast<double>(i0));
  }
  return true;
}

// NaN becomes 0.
float unit(float v) {
  return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
}

// One value map over row dr of the active area; the values start at active column j0.
void apply_value_map(const ValueMap& m, const Rect& a, std::uint64_t dr, std::uint64_t j0,
                     std::uint64_t plane, std::span<float> values) {
  if (plane < m.plane || plane - m.plane >= m.planes) return;
  if (dr < m.top || dr >= m.bottom || (dr - m.top) % m.row_pitch != 0) return;
  // Columns of the rectangle on the pitch, within the active area and the values given.
  const std::uint64_t end = std::min({m.right, a.width, j0 + values.size()});
  std::uint64_t j = std::max(m.left, j0);
  // Moves up to the next column on the pitch, counted from the map's left edge: left 3, pitch 4
  // and j0 = 9 give off = 2 and j = 11.
  if (const std::uint64_t off = (j - m.left) % m.col_pitch; off != 0) j += m.col_pitch - off;
  // Rounding up can pass the end, so this must come before v(j) is used.
  if (j >= end) return;
  const std::uint64_t step = m.col_pitch;
  auto v = [&](std::uint64_t column) -> float& { return values[column - j0]; };
  switch (m.kind) {
    case ValueMap::Kind::Table: {
      const std::size_t last = m.values.size() - 1;
      for (; j < end; j += step) {
        // Rounds to the nearest 16-bit level, so 0.5 becomes 32768. A table with fewer entries
        // answers with its last one for anything beyond it.
        const std::size_t i = static_cast<std::size_t>(unit(v(j)) * 65535.0f + 0.5f);
        v(j) = m.values[std::min(i, last)];
      }
      break;
    }
    case ValueMap::Kind::Polynomial: {
      const std::vector<double>& c = m.coefficients;
      // Adjacent values four at a time where the processor can; the rest below.
      if (step == 1) j += lanes::polynomial_fours(c.data(), c.size(), &v(j), end - j);
      for (; j < end; j += step) {
        const double x = v(j);
        double y = c.back();
        // Evaluates from the highest power down. Coefficients 0.1, 0.2, 0.4 at x = 0.5 give 0.4,
        // then 0.4, then 0.3.
        for (std::size_t k = c.size() - 1; k-- > 0;) y = y * x + c[k];
        v(j) = y > 0 ? (y < 1 ? static_cast<float>(y) : 1.0f) : 0.0f;
      }
      break;
    }
    case ValueMap::Kind::DeltaPerRow:
    case ValueMap::Kind::ScalePerRow: {
      // In bounds because ValueMap::parse demands one value per row on the pitch.
      const float d = m.values[(dr - m.top) / m.row_pitch];
      if (m.kind == ValueMap::Kind::DeltaPerRow) {
        for (; j < end; j += step) v(j) = unit(v(j) + d);
      } else {
        for (; j < end; j += step) v(j) = unit(v(j) * d);
      }
      break;
    }
    case ValueMap::Kind::DeltaPerColumn:
      for (; j < end; j += step) v(j) = unit(v(j) + m.values[(j - m.left) / step]);
      break;
    case ValueMap::Kind::ScalePerColumn:
      for (; j < end; j += step) v(j) = unit(v(j) * m.values[(j - m.left) / step]);
      break;
  }
}

}  // namespace

// Multiplies together the factors of all maps that reach this row. The result is nullopt, not a
// row of ones, if none does.
std::optional<std::vector<float>> gain_row(const Sensor& s, std::uint64_t r, std::uint64_t c0, std::uint64_t n,
                                           std::uint64_t p) {
  const Rect& a = s.active_area;
  if (a.width == 0 || a.height == 0 || r < a.top || s.gain_maps.empty()) return std::nullopt;
  const std::uint64_t dr = r - a.top;
  std::optional<std::vector<float>> factors;
  for (const GainMap& g : s.gain_maps) {
    // Until a map reaches the row, each one is tried on fresh ones; from then on further maps
    // multiply into the same vector.
    if (!factors) {
      std::vector<float> ones(n, 1.0f);
      if (apply_gain_map(g, a, dr, c0, n, p, ones.data())) factors = std::move(ones);
    } else {
      apply_gain_map(g, a, dr, c0, n, p, factors->data());
    }
  }
  return factors;
}

// The order matters because values are clamped to 0..1 after every map, so swapping two maps can
// change the result.
void map_row(const Sensor& s, std::uint64_t r, std::uint64_t c0, std::uint64_t plane, std::span<float> values,
             std::vector<float>& scratch) {
  const Rect& a = s.active_area;
  if (a.width == 0 || a.height == 0 || r < a.top || r - a.top >= a.height || values.empty()) return;
  const std::uint64_t dr = r - a.top;
  std::size_t next_gain = 0;
  // next_gain only moves forward, so each gain map is applied once. With three gain maps and one
  // value map whose after_gain_maps is 1, the order is gain 0, the value map, gain 1, gain 2.
  auto gains_until = [&](std::size_t end) {
    for (; next_gain < std::min(end, s.gain_maps.size()); ++next_gain) {
      scratch.assign(values.size(), 1.0f);
      if (apply_gain_map(s.gain_maps[next_gain], a, dr, c0, values.size(), plane, scratch.data()))
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = unit(values[i] * scratch[i]);
    }
  };
  for (const ValueMap& m : s.value_maps) {
    gains_until(m.after_gain_maps);
    if (c0 + values.size() <= a.left) continue;
    // Columns left of the active area are not the linear image's; only the rest is mapped.
    const std::uint64_t skip = c0 < a.left ? a.left - c0 : 0;
    // Converts to active-area columns: with a.left = 10 and c0 = 4, six values are skipped and the
    // rest start at column 0.
    apply_value_map(m, a, dr, c0 + skip - a.left, plane, values.subspan(skip));
  }
  // Applies the gain maps that no value map was waiting for.
  gains_until(s.gain_maps.size());
}

// Interpolates y linearly over log2 of x, so points must be sorted by x. Below the first point the
// curve is a straight line through the origin, and past the last point it stays flat.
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

void GammaLut::encode_span(const float* in, std::uint16_t* out, std::size_t n) const {
  // The vector code reports how many values it encoded, and the scalar loop finishes the rest.
  std::size_t j = lanes::encode_sixteens(table.data(), in, out, n);
  for (; j < n; ++j) out[j] = encode(in[j]);
}

GammaLut GammaLut::with_curve(std::span<const std::pair<float, float>> points) {
  GammaLut g;
  // Entry 4096 stands for input 1.0 and entry 4097 repeats it, so interpolating between entries i
  // and i + 1 stays inside the table at full scale.
  g.table.resize(4098);
  for (std::size_t i = 0; i <= 4097; ++i) {
    const float a = i >= 4096 ? 1.0f : static_cast<float>(i) / 4096.0f;
    // Squaring a turns the table position back into linear light, which gives shadows more
    // entries. Entry 2048 stands for 0.25; if tone leaves that unchanged, it is stored as about
    // 30339.
    const float y = std::clamp(tone(points, a * a), 0.0f, 1.0f);
    g.table[i] = std::pow(y, 0.5555556f) * 65535;
  }
  return g;
}

GammaLut GammaLut::with_tone(const std::optional<ToneCurve>& curve) {
  GammaLut g;
  g.table.resize(4098);
  if (!curve) {
    // The same encoding without a curve: a to the power 1.1111112 is a * a to the power 0.5555556.
    for (std::size_t i = 0; i < 4096; ++i) g.table[i] = 65535 * std::pow(static_cast<float>(i) / 4096.0f, 1.1111112f);
    g.table[4096] = g.table[4097] = 65535;
    return g;
  }
  const auto& p = curve->points;
  for (std::size_t i = 0; i <= 4097; ++i) {
    const double a = std::min(static_cast<double>(i) / 4096, 1.0);
    // This curve works on the square-root value itself, unlike with_curve, and its result is
    // squared only when encoded below.
    double y = a;
    if (p.size() >= 2) {
      std::size_t k = 0;
      while (k < p.size() && p[k].first < a) ++k;
      // Keeps k - 1 and k on existing points, so inputs outside the curve use its first or last
      // segment, where the clamp holds them at the end value.
      k = k == 0 ? 1 : std::min(k, std::max<std::size_t>(p.size() - 1, 1));
      const auto [x0, y0] = p[k - 1];
      const auto [x1, y1] = p[k];
      // Two points at the same x would divide by zero, so the first one's y is taken.
      y = x1 - x0 <= 0 ? y0 : y0 + std::clamp((a - x0) / (x1 - x0), 0.0, 1.0) * (y1 - y0);
    }
    g.table[i] = static_cast<float>(std::pow(y * y, 1 / 1.8) * 65535);
  }
  return g;
}


Oriented orient(std::vector<std::uint16_t> px, std::uint32_t w, std::uint32_t h, std::uint16_t o) {
  // Orientation 1 and values outside 2 to 8 hand the pixels back unturned, without a copy.
  if (o < 2 || o > 8) return {std::move(px), w, h};
  // Orientations 5 to 8 swap rows and columns, so the output's sides swap too.
  const std::uint32_t ow = o >= 5 ? h : w, oh = o >= 5 ? w : h;
  std::vector<std::uint16_t> out(std::size_t{ow} * oh * 3);
  const std::size_t per = demosaic::rows_per_chunk(ow);
  base::parallel_for((oh + per - 1) / per, [&](std::size_t k) {
    for (std::size_t Y = k * per; Y < std::min<std::size_t>(oh, (k + 1) * per); ++Y)
      for (std::size_t X = 0; X < ow; ++X) {
        std::size_t sx, sy;
        // Works backwards from each output pixel to its source, so every output pixel is written
        // once. For o = 6 with w = 3 and h = 2, output (0, 0) reads source (0, 1), the bottom-left
        // corner.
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
