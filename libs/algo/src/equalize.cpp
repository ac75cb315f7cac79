/*
 * Equalizes tones with one curve shared by the three colour channels. count adds to a histogram,
 * which can gather several calls, curve turns it into a lookup table, and apply replaces each
 * sample through the same bin_of that counted it.
 */
#include "ostrel/algo/equalize.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::algo::equalize {

std::size_t bin_of(float v) noexcept {
  // NaN compares false both ways and lands in bin 0.
  const float x = (v > 0 ? (v < 1 ? v : 1.0f) : 0.0f) * 255.0f;
  // Halves away from zero without a library call: x − i is exact for 0 ≤ i ≤ x < 256.
  const auto i = static_cast<std::size_t>(x);
  return x - static_cast<float>(i) >= 0.5f ? i + 1 : i;
}

void count(std::span<const raster::Rgba> pixels, std::span<const float> coverage,
           Histogram& histogram) noexcept {
  const bool all = coverage.empty();
  const std::size_t n = all ? pixels.size() : std::min(pixels.size(), coverage.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The negated tests also skip NaN coverage and alpha.
    if ((!all && !(coverage[i] > 0)) || !(pixels[i][3] > 0)) continue;
    histogram[bin_of(pixels[i][0])] += 1;
    histogram[bin_of(pixels[i][1])] += 1;
    histogram[bin_of(pixels[i][2])] += 1;
  }
}

// Counts 2, 3 and 5 in three bins give 0, 3 / 8 and 1 there. An empty histogram has no curve.
std::optional<Curve> curve(const Histogram& histogram) noexcept {
  double total = 0;
  for (double c : histogram) total += c;
  if (total == 0) return std::nullopt;
  double lowest = 0;
  for (double c : histogram) {
    if (c > 0) {
      lowest = c;
      break;
    }
  }
  Curve out{};
  if (total > lowest) {
    double sum = 0;
    for (std::size_t j = 0; j < 256; ++j) {
      sum += histogram[j];
      out[j] = static_cast<float>(std::clamp((sum - lowest) / (total - lowest), 0.0, 1.0));
    }
  } else {
    // With a single filled bin the divisor would be 0, so the curve leaves tones in place, rounded
    // to bins.
    for (std::size_t j = 0; j < 256; ++j) out[j] = static_cast<float>(j) / 255.0f;
  }
  return out;
}

void apply(std::span<raster::Rgba> pixels, const Curve& curve) noexcept {
  for (raster::Rgba& p : pixels) {
    for (std::size_t c = 0; c < 3; ++c) p[c] = curve[bin_of(p[c])];
  }
}

}  // namespace ostrel::algo::equalize
