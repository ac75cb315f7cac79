#include "ostrel/compose/adjust/curve_lut.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "adjust/float_ops.hpp"

namespace ostrel::compose::adjust {
namespace {

using doc::adjust::CurvePoint;

constexpr float DUPLICATE_GAP = 1e-6f;

bool is_finite(const CurvePoint& p) {
  return std::isfinite(p.input) && std::isfinite(p.output);
}

// Sorted by input (ties keep their order), each point closer than the gap to the one kept before
// it dropped. Points with a non-finite coordinate are left out: they cannot be ordered and would
// turn the whole table into NaN.
std::vector<CurvePoint> ordered(std::span<const CurvePoint> points) {
  std::vector<CurvePoint> pts;
  pts.reserve(points.size());
  for (const CurvePoint& p : points)
    if (is_finite(p)) pts.push_back(p);
  std::stable_sort(pts.begin(), pts.end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a.input < b.input; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (kept > 0 && std::fabs(pts[i].input - pts[kept - 1].input) < DUPLICATE_GAP) continue;
    pts[kept++] = pts[i];
  }
  pts.resize(kept);
  return pts;
}

// The spline through points already ordered and at least two long.
Lut spline_table(const std::vector<CurvePoint>& pts) {
  const std::size_t n = pts.size();
  std::vector<double> x(n), y(n), m(n, 0.0), c(n, 0.0), d(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = pts[i].input;
    y[i] = pts[i].output;
  }
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double hl = x[i] - x[i - 1];
    const double hr = x[i + 1] - x[i];
    const double r = (y[i + 1] - y[i]) / hr - (y[i] - y[i - 1]) / hl;
    const double w = (hl + hr) / 3.0 - c[i - 1] * hl / 6.0;
    c[i] = (hr / 6.0) / w;
    d[i] = (r - d[i - 1] * hl / 6.0) / w;
  }
  for (std::size_t i = n - 1; i-- > 1;) m[i] = d[i] - c[i] * m[i + 1];

  Lut out(LUT_SIZE);
  std::size_t j = 0;
  for (std::size_t i = 0; i < LUT_SIZE; ++i) {
    const double xi = static_cast<double>(i) / 4095.0;
    double v;
    if (xi <= x[0]) {
      v = y[0];
    } else if (xi >= x[n - 1]) {
      v = y[n - 1];
    } else {
      // The inputs grow with i, so the segment only moves forward.
      while (j + 2 < n && xi > x[j + 1]) ++j;
      const double h = x[j + 1] - x[j];
      const double a = (x[j + 1] - xi) / h;
      const double b = (xi - x[j]) / h;
      v = a * y[j] + b * y[j + 1] + h * h * (m[j] * (a * a * a - a) + m[j + 1] * (b * b * b - b)) / 6.0;
    }
    out[i] = static_cast<float>(std::clamp(v, 0.0, 1.0));
  }
  return out;
}

}  // namespace

Lut identity_lut() {
  Lut out(LUT_SIZE);
  for (std::size_t i = 0; i < LUT_SIZE; ++i) out[i] = detail::lut_input(i);
  return out;
}

bool is_identity_lut(std::span<const float> table) {
  if (table.size() != LUT_SIZE) return false;
  for (std::size_t i = 0; i < LUT_SIZE; ++i)
    if (table[i] != detail::lut_input(i)) return false;
  return true;
}

Lut curve_lut(std::span<const CurvePoint> points) {
  if (points.size() < 2) return identity_lut();
  const std::vector<CurvePoint> pts = ordered(points);
  if (pts.size() < 2) return identity_lut();
  return spline_table(pts);
}

Lut curve_map_lut(std::span<const CurvePoint> points) {
  const std::vector<CurvePoint> pts = ordered(points);
  if (pts.empty()) return identity_lut();
  const std::size_t n = pts.size();
  Lut out(LUT_SIZE);
  std::size_t j = 0;
  for (std::size_t i = 0; i < LUT_SIZE; ++i) {
    const float xi = detail::lut_input(i);
    float v;
    if (xi <= pts[0].input) {
      v = pts[0].output;
    } else if (xi >= pts[n - 1].input) {
      v = pts[n - 1].output;
    } else {
      while (j + 2 < n && xi > pts[j + 1].input) ++j;
      const float span = pts[j + 1].input - pts[j].input;
      const float w = span != 0.0f ? (xi - pts[j].input) / span : 0.0f;
      v = pts[j].output + w * (pts[j + 1].output - pts[j].output);
    }
    out[i] = detail::clamp01(v);
  }
  return out;
}

Lut contour_curve_lut(std::span<const CurvePoint> points, std::span<const bool> corners) {
  auto is_corner = [&](std::size_t i) { return i < corners.size() && corners[i]; };
  bool any_corner = false;
  for (std::size_t i = 0; i < points.size(); ++i) any_corner = any_corner || is_corner(i);
  if (!any_corner) return curve_lut(points);

  struct Flagged {
    CurvePoint point;
    bool corner;
  };
  std::vector<Flagged> pts;
  pts.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    if (is_finite(points[i])) pts.push_back({points[i], is_corner(i)});
  std::stable_sort(pts.begin(), pts.end(),
                   [](const Flagged& a, const Flagged& b) { return a.point.input < b.point.input; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (kept > 0 && std::fabs(pts[i].point.input - pts[kept - 1].point.input) < DUPLICATE_GAP) continue;
    pts[kept++] = pts[i];
  }
  pts.resize(kept);
  if (pts.size() <= 1) return curve_lut(points);

  // Runs go from the first point or a corner to the next corner or the last point. A corner that
  // is the last point ends a run but starts none: a one-point run would be the identity ramp and
  // overwrite the end of the contour with it.
  Lut out;
  std::size_t start = 0;
  while (start + 1 < pts.size()) {
    std::size_t end = start + 1;
    while (end + 1 < pts.size() && !pts[end].corner) ++end;
    std::vector<CurvePoint> run;
    run.reserve(end - start + 1);
    for (std::size_t i = start; i <= end; ++i) run.push_back(pts[i].point);
    Lut table = curve_lut(run);
    if (out.empty()) {
      out = std::move(table);
    } else {
      const float from = pts[start].point.input;
      for (std::size_t i = 0; i < LUT_SIZE; ++i)
        if (detail::lut_input(i) >= from) out[i] = table[i];
    }
    start = end;
  }
  return out;
}

}  // namespace ostrel::compose::adjust
