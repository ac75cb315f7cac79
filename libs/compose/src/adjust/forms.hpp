#pragma once
// Adjustment formulas with their per-adjustment constants worked out once, so that row loops pay
// only for the per-value part. The public single-value functions are built on the same forms and
// give the same bits.

#include <array>
#include <cmath>
#include <optional>

#include "adjust/float_ops.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust::detail {

// Exposure: E = 2^exposure, gamma at least 0.01.
struct ExposureForm {
  float e = 1.0f;
  float offset = 0.0f;
  float inv_gamma = 1.0f;
  bool has_gamma = false;
  float t = 2.2f;  // linear-light power of the clamped form
  float inv_t = 1.0f / 2.2f;

  ExposureForm() = default;
  ExposureForm(float exposure, float offset_, float gamma, std::optional<float> tone_gamma)
      : e(std::pow(2.0f, exposure)), offset(offset_) {
    const float g = max_num(gamma, 0.01f);
    has_gamma = g != 1.0f;
    inv_gamma = 1.0f / g;
    t = tone_gamma.value_or(2.2f);
    inv_t = 1.0f / t;
  }

  float clamped(float x) const noexcept {
    const float x0 = max_num(x, 0.0f);
    const float lin = t == 1.0f ? x0 : std::pow(x0, t);
    float y = max_num(e * lin + offset, 0.0f);
    if (has_gamma) y = max_num(std::pow(y, inv_gamma), 0.0f);
    const float z = t == 1.0f ? y : std::pow(y, inv_t);
    return clamp01(z);
  }

  float exact(float x) const noexcept {
    const float y = offset + e * x;
    if (!has_gamma) return y;
    return std::copysign(std::pow(std::fabs(y), inv_gamma), y);
  }
};

// One channel of Color Balance: black and white points from the shadow and highlight shifts, a
// midtone power with a toe when it brightens.
struct ColorBalanceForm {
  float black = 0.0f;
  float white = 1.0f;
  float p = 1.0f;
  bool toe = false;
  float g = 0.0f;      // 2^U
  float t = 0.0f;      // where the toe meets the power curve
  float tp = 0.0f;     // T^p
  float slope = 0.0f;  // p·T^(p-1)·T

  ColorBalanceForm() = default;  // the identity
  ColorBalanceForm(const doc::adjust::ColorBalance& balance, bool preserve, int channel) {
    auto sanitise = [](std::array<float, 3> v) {
      for (float& x : v) x = std::isfinite(x) ? clamp(x, -100.0f, 100.0f) : 0.0f;
      return v;
    };
    const auto s = sanitise(balance.shadows);
    const auto m = sanitise(balance.midtones);
    const auto h = sanitise(balance.highlights);
    const int i = channel;
    float k, w, mid;
    if (preserve) {
      k = std::fmax(std::fmax(s[0], s[1]), s[2]) - s[i];
      w = h[i] - std::fmin(std::fmin(h[0], h[1]), h[2]);
      mid = m[i] - (std::fmax(std::fmax(m[0], m[1]), m[2]) + std::fmin(std::fmin(m[0], m[1]), m[2])) / 2.0f;
    } else {
      k = max_num(-s[i], 0.0f);
      w = max_num(h[i], 0.0f);
      mid = m[i] + (s[i] + h[i]) / 2.0f;
    }
    black = k / 255.0f;
    white = 1.0f - w / 255.0f;
    const float u = std::pow(2.0f, mid / 100.0f);
    p = 1.0f / max_num(u, 0.01f);
    if (u > 1.0f) {
      g = std::pow(2.0f, u);
      t = min_num(2.0f * std::pow(g, 1.0f / (p - 1.0f)), 1.0f);
      if (t > 0.0f) {
        toe = true;
        tp = std::pow(t, p);
        slope = p * std::pow(t, p - 1.0f) * t;
      }
    }
  }

  float operator()(float x) const noexcept {
    x = std::isfinite(x) ? clamp01(x) : 0.0f;
    if (x >= white) return 1.0f;
    if (x <= black) return 0.0f;
    const float u = (x - black) / (white - black);
    if (toe && u < t) {
      const float a = u / t;
      const float a2 = a * a;
      const float a3 = a2 * a;
      const float y = g * t * (a - 2.0f * a2 + a3) + tp * (3.0f * a2 - 2.0f * a3) + slope * (a3 - a2);
      return clamp01(y);
    }
    return p == 1.0f ? u : std::pow(u, p);
  }
};

// The legacy Brightness/Contrast mapping: contrast clamped to -100..99; brightness added before
// the stretch around the pivot for positive contrast and after it for negative.
struct LegacyForm {
  float k = 1.0f;
  float pre = 0.0f;
  float post = 0.0f;
  float pivot = 0.0f;

  LegacyForm() = default;
  LegacyForm(float brightness, float contrast, float pivot_) : pivot(pivot_) {
    const float c = clamp(contrast, -100.0f, 99.0f);
    const bool stretch = c >= 0.0f;
    k = stretch ? 1.0f / (1.0f - c / 100.0f) : 1.0f + c / 100.0f;
    pre = stretch ? brightness / 255.0f : 0.0f;
    post = stretch ? 0.0f : brightness / 255.0f;
  }

  float operator()(float x) const noexcept { return post + pivot + k * (pre + x - pivot); }
};

// The modern brightness curve for a brightness magnitude: linear up to 126/255, then a Hermite
// piece (or a power tail when the Hermite would overshoot) up to 1.
struct BrightnessCurve {
  static constexpr float KNEE = 126.0f / 255.0f;
  static constexpr float REST = 129.0f / 255.0f;
  float c = 1.0f;
  float e = 1.0f;
  float f = 1e-6f;
  float m0 = 0.0f;
  float m1 = 0.0f;
  bool hermite = true;

  explicit BrightnessCurve(float magnitude) {
    c = std::pow(1.375f, magnitude / 50.0f);
    e = min_num(KNEE / c, 1.0f);
    f = max_num(1.0f - e, 1e-6f);
    const float a = 1.0f / (1.0f + 0.084f * magnitude);
    m0 = c * f;
    m1 = a * f;
    const float r0 = m0 / REST;
    const float r1 = m1 / REST;
    hermite = r0 * r0 + r1 * r1 <= 9.0f;
  }

  float operator()(float x) const noexcept {
    float v;
    if (x <= e) {
      v = min_num(c * x, KNEE);
    } else {
      const float t = clamp01((x - e) / f);
      const float t2 = t * t;
      const float t3 = t2 * t;
      if (hermite) {
        v = (2.0f * t3 - 3.0f * t2 + 1.0f) * KNEE + (t3 - 2.0f * t2 + t) * m0 + (3.0f * t2 - 2.0f * t3) +
            (t3 - t2) * m1;
      } else {
        v = 1.0f - REST * std::pow(1.0f - t, m0 / REST);
      }
    }
    return clamp01(v);
  }
};

// The exact modern brightness of a value in 0..1: the curve for a positive brightness, its inverse
// (by bisection) for a negative one.
inline float modern_brightness_of(const BrightnessCurve& curve, bool negative, float x) noexcept {
  x = clamp01(x);
  if (!negative) return curve(x);
  if (x <= 0.0f) return 0.0f;
  if (x >= 1.0f) return 1.0f;
  float lo = 0.0f, hi = 1.0f;
  for (int step = 0; step < 32; ++step) {
    const float mid = (lo + hi) / 2.0f;
    if (curve(mid) < x) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) / 2.0f;
}

}  // namespace ostrel::compose::adjust::detail
