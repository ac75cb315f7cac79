/*
 * Compresses the tonal range of an image locally. The log luminance is split into a blurred base,
 * which is pulled towards its mean, and the detail left over, which is scaled on its own. The
 * recombined luminance passes through exposure, gamma, shadow, highlight and the optional curve,
 * and the colour channels are then scaled to match it before saturation is adjusted.
 * hdr_toning_working_bytes tells beforehand how much memory this takes.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "knots.hpp"
#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/algo/tone.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::tone {

namespace {

float luma(const Rgba& c) {
  return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
}

// Needs a curve that is not empty and is sorted by input; outside its range the end outputs hold.
// The floor on the divisor tames knots that nearly coincide.
float apply_curve(std::span<const std::pair<float, float>> curve, float v) {
  if (v <= curve.front().first) return curve.front().second;
  for (std::size_t k = 1; k < curve.size(); ++k) {
    if (v <= curve[k].first) {
      const auto [i0, o0] = curve[k - 1];
      const auto [i1, o1] = curve[k];
      return o0 + (v - i0) * (o1 - o0) / std::max(i1 - i0, 0.000001f);
    }
  }
  return curve.back().second;
}

}  // namespace

std::optional<std::uint64_t> hdr_toning_working_bytes(std::size_t width, std::size_t height) {
  std::uint64_t n = 0;
  // The limit of 2^56 pixels keeps the byte count of the two float planes within 64 bits.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), &n) ||
      n > (std::uint64_t{1} << 56)) {
    return std::nullopt;
  }
  // The log luminance and its blurred base, and the blur's row of scratch.
  return 2 * n * sizeof(float) + static_cast<std::uint64_t>(std::max(width, height)) * sizeof(double);
}

void hdr_toning(std::span<Rgba> pixels, std::size_t width, std::size_t height, const HdrToningParams& p) {
  // A buffer that is not empty also means a width above 0, which the grain computed below divides
  // by.
  if (pixels.empty() || pixels.size() != width * height) return;
  const std::size_t n = pixels.size();
  std::vector<float> log_lum(n);
  base::parallel_for_ranges(n, 16384, [&](std::size_t begin, std::size_t end) {
    // The small offset keeps the logarithm finite for black, at about -9.2.
    for (std::size_t i = begin; i < end; ++i) log_lum[i] = std::log(std::max(luma(pixels[i]), 0.0f) + 0.0001f);
  });
  std::vector<float> base = log_lum;
  fxutil::gauss_blur_n(base, width, height, 1, std::max(p.radius, 1.0f) * 0.5f);
  double sum = 0;
  std::size_t opaque = 0;
  // Transparent pixels do not count towards the mean, though the blur has mixed them into the
  // base.
  for (std::size_t i = 0; i < n; ++i) {
    if (pixels[i][3] > 0) {
      sum += base[i];
      ++opaque;
    }
  }
  const float mean = opaque > 0 ? static_cast<float>(sum / static_cast<double>(opaque)) : 0.0f;
  const float compression = 1.0f / (std::max(p.strength, 0.0f) + 1.0f);
  const float detail = p.detail / 100.0f + 1.0f;
  const float gain = std::exp2(p.exposure);
  const float gamma = std::clamp(p.gamma, 0.1f, 4.0f);
  std::vector<std::pair<float, float>> curve = p.curve;
  // Stability matters for knots with the same input: the first one's output applies at that input,
  // the last one's just above it.
  std::ranges::stable_sort(curve, [](const auto& a, const auto& b) { return photo_util::total_less(a.first, b.first); });
  const bool use_curve = curve.size() >= 2;

  base::parallel_for_ranges(height, std::max<std::size_t>(1, 16384 / width), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0 * width; i < y1 * width; ++i) {
      Rgba& px = pixels[i];
      if (!(px[3] > 0)) continue;
      // With mean -2, base -4, log luminance -3.5, strength 1 and detail 100 this gives -2 - 2 *
      // 0.5 + 0.5 * 2 = -2.
      const float x = mean + (base[i] - mean) * compression + (log_lum[i] - base[i]) * detail;
      float v = std::pow(std::max(std::exp(x) * gain, 0.0f), 1.0f / gamma);
      // The cubes confine each setting to its end of the range: a shadow of 100 lifts v = 0 by 0.5
      // and leaves v = 1 alone.
      v = std::clamp(v + 0.5f * (p.shadow / 100.0f) * (1.0f - v) * (1.0f - v) * (1.0f - v) -
                         0.5f * (p.highlight / 100.0f) * v * v * v,
                     0.0f, 1.0f);
      if (use_curve) v = apply_curve(curve, v);
      // Read before the channels change; one ratio for all three keeps their proportions.
      const float ratio = v / (std::max(luma(px), 0.0f) + 0.0001f);
      for (std::size_t k = 0; k < 3; ++k) px[k] *= ratio;
      const float hi = max3(px[0], px[1], px[2]);
      const float lo = min3(px[0], px[1], px[2]);
      const float s = hi > 0 ? (hi - lo) / hi : 0.0f;
      const float l = luma(px);
      // Vibrance weighs by 1 - s, so dull colours gain more than vivid ones.
      const float f = std::max(1.0f + p.saturation / 100.0f + (p.vibrance / 100.0f) * (1.0f - s), 0.0f);
      for (std::size_t k = 0; k < 3; ++k) px[k] = std::clamp(l + (px[k] - l) * f, 0.0f, 1.0f);
    }
  });
}

}  // namespace ostrel::algo::tone
