#pragma once
// Gradient stops as shapes and fill layers both evaluate them: sorted by position, interpolated
// with midpoints, the alpha scaled by the opacity stops, and a fixed per-pixel dither.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::vector::gradient_stops {

// The IEEE total order: −NaN < −∞ < … < −0 < +0 < … < +∞ < +NaN, so that a NaN position sorts
// deterministically instead of breaking the sort.
inline std::int32_t total_order_key(float v) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

template <class T>
void sort_by_position(std::vector<std::pair<float, T>>& stops) {
  std::ranges::stable_sort(stops, [](const auto& a, const auto& b) {
    return total_order_key(a.first) < total_order_key(b.first);
  });
}

// The interval holding t: the first i whose next stop is at or after t; none past the last stop.
// The caller has handled t at or before the first stop.
template <class T>
std::optional<std::size_t> interval_of(const std::vector<std::pair<float, T>>& stops, float t) noexcept {
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    if (t <= stops[i + 1].first) return i;
  }
  return std::nullopt;
}

inline float fraction(float t, float p0, float p1) noexcept {
  return p1 > p0 ? (t - p0) / (p1 - p0) : 0.0f;
}

// Colour stops of any channel count with alpha last, sorted by position; midpoints[i] belongs to
// the interval after stop i (missing ones are 0.5). The alpha comes out times the opacity at t.
template <std::size_t K>
std::array<float, K> sample(const std::vector<std::pair<float, std::array<float, K>>>& stops,
                            const std::vector<float>& midpoints,
                            const std::vector<std::pair<float, float>>& opacity, float t) noexcept {
  std::array<float, K> out{};
  if (!stops.empty()) {
    if (t <= stops.front().first) {
      out = stops.front().second;
    } else if (const auto i = interval_of(stops, t)) {
      const auto& [p0, a] = stops[*i];
      const auto& [p1, b] = stops[*i + 1];
      float f = fraction(t, p0, p1);
      const float m = std::clamp(*i < midpoints.size() ? midpoints[*i] : 0.5f, 0.05f, 0.95f);
      if (!(std::fabs(m - 0.5f) < 0.000001f)) f = f <= m ? 0.5f * f / m : 0.5f + 0.5f * (f - m) / (1.0f - m);
      for (std::size_t c = 0; c < K; ++c) out[c] = a[c] + (b[c] - a[c]) * f;
    } else {
      out = stops.back().second;
    }
  }
  float op = 1.0f;
  if (!opacity.empty()) {
    if (t <= opacity.front().first) {
      op = opacity.front().second;
    } else if (const auto i = interval_of(opacity, t)) {
      const auto& [p0, a] = opacity[*i];
      const auto& [p1, b] = opacity[*i + 1];
      op = a + (b - a) * fraction(t, p0, p1);
    } else {
      op = opacity.back().second;
    }
  }
  out[K - 1] = op * out[K - 1];
  return out;
}

// About half a level of 8 bits, fixed per pixel so that every render repeats exactly.
inline float dither_noise(std::int32_t x, std::int32_t y) noexcept {
  std::uint32_t n =
      (static_cast<std::uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<std::uint32_t>(y) * 0x85EBCA77u);
  n ^= n >> 15;
  n *= 0x2C1B3C6Du;
  n ^= n >> 12;
  return (static_cast<float>(n & 0xFFFFu) / 65535.0f - 0.5f) / 255.0f;
}

}  // namespace ostrel::vector::gradient_stops
