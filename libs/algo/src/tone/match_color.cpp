/*
 * Matches the colours of one image to another through Lab statistics, and shifts hue, saturation
 * and lightness under a mask. lab_stats measures mean and deviation per Lab channel, and
 * match_color uses two such results to move and stretch each pixel from the target's distribution
 * to the source's. replace_color_masked works on its own, going through HSL and blending by
 * weight. Both editing functions change the pixels in place and keep their alpha.
 */
#include <algorithm>
#include <cmath>

#include "knots.hpp"
#include "ostrel/algo/tone.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/color/convert.hpp"

namespace ostrel::algo::tone {

namespace {

constexpr std::size_t GRAIN = 16384;

// A nearly flat target channel has no spread to stretch, so it keeps a scale of 1 and avoids a
// huge quotient.
float ratio(float source, float target) {
  return target > 0.0001f ? source / target : 1.0f;
}

}  // namespace

// Each pixel counts by its alpha, times its weight if weights are given; pixels past the end of
// the weights count as 0. Returns nothing when no pixel has any weight.
std::optional<LabStats> lab_stats(std::span<const Rgba> pixels, std::optional<std::span<const float>> weights) {
  double total = 0;
  std::array<double, 3> sum{};
  std::array<double, 3> squares{};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Rgba& px = pixels[i];
    const float w = weights ? px[3] * (i < weights->size() ? (*weights)[i] : 0.0f) : px[3];
    if (!(w > 0)) continue;
    const auto lab = color::convert::srgb_to_lab(px[0], px[1], px[2]);
    total += w;
    for (std::size_t k = 0; k < 3; ++k) {
      sum[k] += static_cast<double>(w) * lab[k];
      squares[k] += static_cast<double>(w) * lab[k] * lab[k];
    }
  }
  if (!(total > 0)) return std::nullopt;
  LabStats stats;
  for (std::size_t k = 0; k < 3; ++k) {
    const double mean = sum[k] / total;
    stats.mean[k] = static_cast<float>(mean);
    // Rounding can bring the difference slightly below zero, and the square root would then give
    // NaN.
    stats.deviation[k] = static_cast<float>(std::sqrt(std::max(squares[k] / total - mean * mean, 0.0)));
  }
  return stats;
}

void match_color(std::span<Rgba> pixels, const LabStats& t, const std::optional<LabStats>& source,
                 const MatchColorParams& p) {
  // Without a source the target stands in for it, so means and ratios cancel out and only the
  // other settings have an effect.
  const LabStats& s = source ? *source : t;
  const float kl = p.luminance / 100.0f;
  const float kc = p.intensity / 100.0f;
  const float fade = std::clamp(p.fade / 100.0f, 0.0f, 1.0f);
  const float rl = ratio(s.deviation[0], t.deviation[0]);
  const float ra = ratio(s.deviation[1], t.deviation[1]);
  const float rb = ratio(s.deviation[2], t.deviation[2]);
  const float ca = p.neutralize ? 0.0f : s.mean[1];
  const float cb = p.neutralize ? 0.0f : s.mean[2];
  base::parallel_for_ranges(pixels.size(), GRAIN, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Rgba& px = pixels[i];
      if (!(px[3] > 0)) continue;
      const auto [l, a, b] = color::convert::srgb_to_lab(px[0], px[1], px[2]);
      // At a luminance of 100, a source mean of 60, a ratio of 0.5 and a target mean of 50, l = 70
      // becomes 60 + 0.5 * 20 = 70.
      const float l2 = std::clamp(kl * (s.mean[0] + rl * (l - t.mean[0])), 0.0f, 100.0f);
      const float a2 = kc * (ca + ra * (a - t.mean[1]));
      const float b2 = kc * (cb + rb * (b - t.mean[2]));
      const auto rgb = color::convert::lab_to_srgb(l2, a2, b2);
      // A fade of 0 takes the matched colour in full, 1 keeps the given one.
      for (std::size_t k = 0; k < 3; ++k) px[k] = std::clamp(rgb[k] + (px[k] - rgb[k]) * fade, 0.0f, 1.0f);
    }
  });
}

// Pixels beyond the shorter of the two spans stay as they are, as do those whose weight is zero,
// negative or NaN.
void replace_color_masked(std::span<Rgba> pixels, std::span<const float> weights, float hue, float saturation,
                          float lightness) {
  const std::size_t count = std::min(pixels.size(), weights.size());
  base::parallel_for_ranges(count, GRAIN, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const float m = weights[i];
      if (!(m > 0)) continue;
      Rgba& px = pixels[i];
      const float r = px[0], g = px[1], b = px[2];
      const float hi = max3(r, g, b);
      const float lo = min3(r, g, b);
      const float d = hi - lo;
      float l = (hi + lo) * 0.5f;
      float h = 0;
      float s = 0;
      if (d > 0) {
        float sector;
        // hi is a copy of one of the channels, so comparing for equality is exact. Red = 1, green
        // = 0, blue = 0.5 gives -0.5, wrapped to sector 5.5.
        if (hi == r) {
          sector = std::fmod((g - b) / d, 6.0f);
          if (sector < 0) sector += 6.0f;
        } else if (hi == g) {
          sector = 2.0f + (b - r) / d;
        } else {
          sector = 4.0f + (r - g) / d;
        }
        s = d / std::max(1.0f - std::fabs(2.0f * l - 1.0f), 0.0000001f);
        h = sector / 6.0f;
      }
      // Channels outside 0 to 1 can push the quotient above 1.
      s = std::min(s, 1.0f);
      // Positive settings close part of the gap to 1, negative ones scale down: s = 0.4 becomes
      // 0.7 at 50 and 0.2 at -50. Lightness follows the same rule.
      s = saturation >= 0 ? s + saturation * (1.0f - s) / 100.0f : s * (saturation / 100.0f + 1.0f);
      l = lightness >= 0 ? l + lightness * (1.0f - l) / 100.0f : l * (lightness / 100.0f + 1.0f);
      float h2 = h + hue / 360.0f;
      // Brings the hue back into one turn, so that -0.1 becomes 0.9.
      h2 -= std::trunc(h2);
      if (h2 < 0) h2 += 1.0f;
      s = std::clamp(s, 0.0f, 1.0f);
      l = std::clamp(l, 0.0f, 1.0f);
      const float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
      const float h6 = h2 * 6.0f;
      const float x = c * (1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f));
      const float m0 = l - c / 2.0f;
      std::array<float, 3> out;
      switch (static_cast<int>(h6)) {
        case 0:
          out = {c, x, 0};
          break;
        case 1:
          out = {x, c, 0};
          break;
        case 2:
          out = {0, c, x};
          break;
        case 3:
          out = {0, x, c};
          break;
        case 4:
          out = {x, 0, c};
          break;
        // Takes sector 5 and also 6, which arises when a tiny negative hue rounds up to 1; x is 0
        // there, so the result is still red.
        default:
          out = {c, 0, x};
          break;
      }
      for (std::size_t k = 0; k < 3; ++k) px[k] = std::clamp(px[k] + (out[k] + m0 - px[k]) * m, 0.0f, 1.0f);
    }
  });
}

}  // namespace ostrel::algo::tone
