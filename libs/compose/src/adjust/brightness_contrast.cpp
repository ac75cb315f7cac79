/*
 * Maps values through brightness and contrast, one at a time or as whole tables, in a modern and a
 * legacy form. The modern table applies the brightness curve first, inverted for a negative
 * brightness, and then bends the clamped result with modern_contrast. The legacy paths share
 * LegacyForm, whose raw result can leave 0..1: the single-value function returns it unclamped,
 * while the table clamps each entry.
 */
#include "ostrel/compose/adjust/brightness_contrast.hpp"

#include <cmath>
#include <cstddef>

#include "adjust/float_ops.hpp"
#include "adjust/forms.hpp"

namespace ostrel::compose::adjust {
namespace {

using detail::BrightnessCurve;
using detail::clamp01;

constexpr std::size_t FORWARD_SIZE = 16384;

// The table of a negative brightness: the curve of its magnitude sampled finely and inverted.
Lut inverted_curve(const BrightnessCurve& curve) {
  std::vector<float> forward(FORWARD_SIZE);
  for (std::size_t j = 0; j < FORWARD_SIZE; ++j) forward[j] = curve(static_cast<float>(j) / 16383.0f);
  auto at = [&](std::size_t j) { return j < FORWARD_SIZE ? forward[j] : 1.0f; };
  Lut out(LUT_SIZE);
  // Table inputs rise with i, so the search resumes where the last entry stopped instead of
  // starting over.
  std::size_t l = 0;
  for (std::size_t i = 0; i < LUT_SIZE; ++i) {
    const float h = detail::lut_input(i);
    while (l + 1 < FORWARD_SIZE && at(l + 1) < h) ++l;
    const float lo = at(l);
    const float hi = at(l + 1);
    // A flat stretch of the curve has no width to divide by, so its lower sample is taken.
    const float r = hi <= lo ? 0.0f : clamp01((h - lo) / (hi - lo));
    out[i] = clamp01((static_cast<float>(l) + r) / 16383.0f);
  }
  return out;
}

}  // namespace

// A cubic on the lower half, mirrored for the upper, so 0, 0.5 and 1 stay put. Contrast 64 gives s
// = 0.75 and q = 0.25, which takes 0.25 to 0.1875 and 0.75 to 0.8125.
float modern_contrast(float y, float contrast) {
  const float s = (1.0f + contrast / 128.0f) / 2.0f;
  const float q = (1.0f - contrast / 128.0f) / 2.0f;
  auto h = [&](float u) {
    const float u2 = u * u;
    const float u3 = u2 * u;
    return (u3 - u2) * s + (3.0f * u2 - 2.0f * u3) * 0.5f + (u3 - 2.0f * u2 + u) * q;
  };
  const float v = y <= 0.5f ? h(2.0f * y) : 1.0f - h(2.0f * (1.0f - y));
  return clamp01(v);
}

Lut modern_lut(float brightness, float contrast) {
  Lut out;
  if (brightness == 0.0f || !std::isfinite(brightness)) {
    out = identity_lut();
  } else {
    const BrightnessCurve curve(std::fabs(brightness));
    if (brightness > 0.0f) {
      out.resize(LUT_SIZE);
      for (std::size_t i = 0; i < LUT_SIZE; ++i) out[i] = curve(detail::lut_input(i));
    } else {
      out = inverted_curve(curve);
    }
  }
  if (contrast == 0.0f) {
    for (float& v : out) v = clamp01(v);
  } else {
    for (float& v : out) v = modern_contrast(clamp01(v), contrast);
  }
  return out;
}

float modern_brightness(float x, float brightness) {
  if (brightness == 0.0f || !std::isfinite(brightness)) return x;
  return detail::modern_brightness_of(BrightnessCurve(std::fabs(brightness)), brightness < 0.0f, x);
}

float legacy_brightness_contrast(float x, float brightness, float contrast, float pivot) {
  return detail::LegacyForm(brightness, contrast, pivot)(x);
}

Lut ink_brightness_contrast_lut(bool legacy, float brightness, float contrast) {
  if (!legacy) return modern_lut(brightness, contrast);
  const detail::LegacyForm legacy_form(brightness, contrast, PIVOT_127);
  Lut out(LUT_SIZE);
  for (std::size_t i = 0; i < LUT_SIZE; ++i) out[i] = clamp01(legacy_form(detail::lut_input(i)));
  return out;
}

}  // namespace ostrel::compose::adjust
