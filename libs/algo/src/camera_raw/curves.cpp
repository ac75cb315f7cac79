/*
 * Builds and reads tone curve tables for inputs from 0 to 1. One builder passes a smooth,
 * monotonicity-limited cubic through user points given on a 0 to 255 scale; the other adds four
 * bell-shaped lifts to a straight line. The reader interpolates between neighbouring entries and
 * carries on past both ends, so values outside 0 to 1 are not cut off.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/algo/camera_raw/stages.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"

namespace ostrel::algo::camera_raw {

namespace {

constexpr std::size_t LUT_SIZE = 1024;

// Needs n of at least 2, because it divides by n - 1; curve_lut returns before the call for
// smaller sizes.
std::vector<float> identity_lut(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>(k) / static_cast<float>(n - 1);
  return out;
}

}  // namespace

std::vector<float> curve_lut(std::span<const std::pair<float, float>> input, std::size_t n) {
  if (n < 2) return std::vector<float>(n, 0.0f);
  if (input.size() < 2) return identity_lut(n);
  std::vector<std::pair<float, float>> pts;
  pts.reserve(input.size());
  for (const auto& [in, out] : input) pts.emplace_back(in / 255.0f, out / 255.0f);
  // Stability matters: of two points with the same input, the one given first stays in front and
  // is the one the loop below keeps.
  std::ranges::stable_sort(pts, [](const auto& a, const auto& b) { return photo_util::total_less(a.first, b.first); });
  std::vector<std::pair<float, float>> kept;
  for (const auto& p : pts) {
    if (!kept.empty() && std::fabs(p.first - kept.back().first) < 1e-6f) continue;
    kept.push_back(p);
  }
  const std::size_t m = kept.size();
  if (m < 2) return identity_lut(n);
  std::vector<float> delta(m - 1), t(m);
  for (std::size_t j = 0; j + 1 < m; ++j) {
    delta[j] = (kept[j + 1].second - kept[j].second) / std::max(kept[j + 1].first - kept[j].first, 1e-6f);
  }
  t[0] = delta[0];
  t[m - 1] = delta[m - 2];
  for (std::size_t j = 1; j + 1 < m; ++j) {
    // A zero tangent where the slope changes sign stops the curve from overshooting a peak or dip.
    // Otherwise the two slopes are averaged: 1.5 and 0.5 give 1.0.
    t[j] = delta[j - 1] * delta[j] <= 0 ? 0.0f : (delta[j - 1] + delta[j]) / 2.0f;
  }
  // The Fritsch–Carlson limiter keeps every interval monotone.
  for (std::size_t j = 0; j + 1 < m; ++j) {
    if (delta[j] == 0) {
      t[j] = 0;
      t[j + 1] = 0;
      continue;
    }
    const float a = t[j] / delta[j];
    const float b = t[j + 1] / delta[j];
    const float r = a * a + b * b;
    // Tangents measured in units of the interval's slope must stay within a circle of radius 3.
    // With a = 4 and b = 3, r is 25 and tau 0.6, so they shrink to 2.4 and 1.8.
    if (r > 9.0f) {
      const float tau = 3.0f / std::sqrt(r);
      t[j] = delta[j] * a * tau;
      t[j + 1] = delta[j] * b * tau;
    }
  }
  std::vector<float> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const float v = static_cast<float>(k) / static_cast<float>(n - 1);
    if (kept[0].first >= v) {
      out[k] = kept[0].second;
    } else if (v >= kept[m - 1].first) {
      out[k] = kept[m - 1].second;
    } else {
      // The search needs no bound: v is below the last kept point here, so the loop stops at that
      // point at the latest.
      std::size_t l = 0;
      while (!(v <= kept[l + 1].first)) ++l;
      const float h = kept[l + 1].first - kept[l].first;
      const float u = (v - kept[l].first) / h;
      const float u2 = u * u;
      const float u3 = u2 * u;
      const float y = kept[l].second * (2 * u3 - 3 * u2 + 1) + h * t[l] * (u3 - 2 * u2 + u) +
                      kept[l + 1].second * (3 * u2 - 2 * u3) + h * t[l + 1] * (u3 - u2);
      out[k] = std::clamp(y, 0.0f, 1.0f);
    }
  }
  return out;
}

// An empty result means all four sliders are zero and there is no curve to apply.
std::optional<std::vector<float>> parametric_lut(const CameraRaw& s) {
  if (s.curve_highlights == 0 && s.curve_lights == 0 && s.curve_darks == 0 && s.curve_shadows == 0) return std::nullopt;
  const float s1 = std::clamp(s.curve_splits[0], 5.0f, 95.0f) / 100.0f;
  const float s2 = std::clamp(s.curve_splits[1], 5.0f, 95.0f) / 100.0f;
  const float s3 = std::clamp(s.curve_splits[2], 5.0f, 95.0f) / 100.0f;
  struct Region {
    float amount, centre, width;
  };
  // A slider at 100 gives an amount of 0.25. The 0.1 floor keeps the width positive even when
  // splits coincide or are out of order.
  const Region regions[] = {
      {s.curve_shadows / 100.0f * 0.25f, s1 / 2.0f, std::max(s1, 0.1f) * 1.2f},
      {s.curve_darks / 100.0f * 0.25f, (s1 + s2) / 2.0f, std::max(s2 - s1, 0.1f) * 1.2f},
      {s.curve_lights / 100.0f * 0.25f, (s2 + s3) / 2.0f, std::max(s3 - s2, 0.1f) * 1.2f},
      {s.curve_highlights / 100.0f * 0.25f, (s3 + 1.0f) / 2.0f, std::max(1.0f - s3, 0.1f) * 1.2f},
  };
  std::vector<float> out(LUT_SIZE);
  for (std::size_t i = 0; i < LUT_SIZE; ++i) {
    const float x = static_cast<float>(i) / 1023.0f;
    float y = x;
    for (const Region& r : regions) {
      const float d = (x - r.centre) / r.width;
      // The factor 4x(1 - x) is zero at both ends, so black and white stay fixed whatever the
      // sliders say.
      y += r.amount * 4.0f * x * (1.0f - x) * std::exp(-2.0f * d * d);
    }
    out[i] = std::clamp(y, 0.0f, 1.0f);
  }
  // The running maximum removes dips that opposing sliders can cause, so the table never falls.
  for (std::size_t i = 1; i < LUT_SIZE; ++i) out[i] = std::fmax(out[i], out[i - 1]);
  return out;
}

// The table needs at least two entries, since L - 2 would wrap around. At v = 1 the index is held
// at L - 2 and the fraction becomes 1, which yields the last entry. Outside 0 to 1 the curve
// continues with slope 1: v = 1.2 with a last entry of 0.9 gives 1.1.
float sample_lut(std::span<const float> table, float v) {
  const std::size_t L = table.size();
  if (v >= 0.0f && v <= 1.0f) {
    const float p = v * static_cast<float>(L - 1);
    const std::size_t i = std::min(static_cast<std::size_t>(p), L - 2);
    return table[i] + (p - static_cast<float>(i)) * (table[i + 1] - table[i]);
  }
  if (v < 0.0f) return v + table[0];
  return (v - 1.0f) + table[L - 1];
}

}  // namespace ostrel::algo::camera_raw
