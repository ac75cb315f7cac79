// Response curves: the repairs that make any list of points a valid curve, Fritsch–Carlson slopes
// and monotone cubic Hermite evaluation.

#include "ostrel/brush/curve.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::brush {

ResponseCurve::ResponseCurve() {
  xs_[1] = 1.0f;
  ys_[1] = 1.0f;
  ms_[0] = 1.0f;
  ms_[1] = 1.0f;
  count_ = 2;
}

ResponseCurve ResponseCurve::from_points(std::span<const std::pair<float, float>> pairs) {
  std::vector<std::pair<float, float>> pts;
  pts.reserve(pairs.size());
  for (auto [x, y] : pairs) {
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    pts.emplace_back(std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f));
  }
  // IEEE total order: a clamped −0 sorts before +0, so which of the two survives a merge does not
  // depend on the input order.
  std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) {
    return a.first < b.first || (a.first == b.first && std::signbit(a.first) && !std::signbit(b.first));
  });

  ResponseCurve c;
  std::size_t n = 0;
  for (const auto& p : pts) {
    if (n > 0 && p.first - c.xs_[n - 1] < MERGE_GAP) {
      c.ys_[n - 1] = p.second;
      continue;
    }
    if (n == MAX_POINTS) break;
    c.xs_[n] = p.first;
    c.ys_[n] = p.second;
    ++n;
  }
  if (n < 2) return ResponseCurve();
  for (std::size_t i = 1; i < n; ++i) c.ys_[i] = std::max(c.ys_[i], c.ys_[i - 1]);
  for (std::size_t i = n; i < MAX_POINTS; ++i) c.xs_[i] = c.ys_[i] = 0.0f;
  c.ms_ = {};
  c.count_ = static_cast<std::uint8_t>(n);

  std::array<float, MAX_POINTS> d{};
  for (std::size_t k = 0; k + 1 < n; ++k) d[k] = (c.ys_[k + 1] - c.ys_[k]) / (c.xs_[k + 1] - c.xs_[k]);
  c.ms_[0] = d[0];
  c.ms_[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) c.ms_[k] = d[k - 1] * d[k] > 0.0f ? (d[k - 1] + d[k]) / 2.0f : 0.0f;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (d[k] == 0.0f) {
      c.ms_[k] = 0.0f;
      c.ms_[k + 1] = 0.0f;
      continue;
    }
    const float a = c.ms_[k] / d[k];
    const float b = c.ms_[k + 1] / d[k];
    const float s = a * a + b * b;
    if (s > 9.0f) {
      const float tau = 3.0f / std::sqrt(s);
      c.ms_[k] *= tau;
      c.ms_[k + 1] *= tau;
    }
  }
  return c;
}

bool ResponseCurve::is_identity() const noexcept { return *this == ResponseCurve(); }

float ResponseCurve::eval(float t) const noexcept {
  if (std::isnan(t)) t = 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  if (is_identity()) return t;
  const std::size_t n = count_;
  if (t <= xs_[0]) return ys_[0];
  if (t >= xs_[n - 1]) return ys_[n - 1];
  std::size_t k = 0;
  while (k + 2 < n && t >= xs_[k + 1]) ++k;
  const float h = xs_[k + 1] - xs_[k];
  const float s = (t - xs_[k]) / h;
  const float s2 = s * s;
  const float s3 = s2 * s;
  const float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
  const float h10 = s3 - 2.0f * s2 + s;
  const float h01 = -2.0f * s3 + 3.0f * s2;
  const float h11 = s3 - s2;
  const float y = ys_[k] * h00 + h * ms_[k] * h10 + ys_[k + 1] * h01 + h * ms_[k + 1] * h11;
  // Rounding may step a hair outside the segment; the curve never leaves its points' range.
  return std::clamp(y, ys_[k], ys_[k + 1]);
}

}  // namespace ostrel::brush
