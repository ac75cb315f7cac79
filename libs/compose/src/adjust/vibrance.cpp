/*
 * Applies vibrance and then saturation to one pixel in linear light. vibrance_px decodes the
 * channels, lets vibrance_lin reshape them, scales their distance from a weighted pivot, and
 * clamps before encoding again.
 */
#include "ostrel/compose/adjust/vibrance.hpp"

#include <cmath>

#include "adjust/float_ops.hpp"
#include "ostrel/compose/adjust/hue_saturation.hpp"

namespace ostrel::compose::adjust {

using detail::clamp;
using detail::max_num;
using detail::min_num;

Rgb vibrance_lin(const Rgb& rgb, float v) {
  const float mx = max_num(max_num(rgb[0], rgb[1]), rgb[2]);
  const float mn = min_num(min_num(rgb[0], rgb[1]), rgb[2]);
  const float d = mx - mn;
  // Greys and black return early, which also keeps the divisions by mx and d below valid.
  if (mx <= 0.0f || d <= 1e-9f) return rgb;
  const float s = 1.0f - mn / mx;
  const float dark = max_num(1.0f - mx, 0.0f);
  const float wt = mx * s * (1.0f - s) * (2.0f - s + s * s) * dark;
  float ns, y;
  if (v < 0.0f) {
    // Even v = -1 leaves some colour: s = 1 drops to 0.75, while s = 0.2 drops to about 0.018.
    ns = (0.25f * v + 1.0f) * s * (v + 1.0f - 0.5f * v * s * (1.0f + s));
    y = mx + v * wt;
  } else {
    // Skin tones (reds to oranges) get a gentler boost.
    const float h = hue_chroma(rgb).hue6 * 60.0f;
    float q;
    if (h <= 30.0f) {
      q = 1.0f;
    } else if (h < 45.0f) {
      q = (45.0f - h) / 15.0f;
    } else if (h < 300.0f) {
      q = 0.0f;
    } else {
      // Climbs back to 1 at 360 degrees, so the weight has no jump where hue wraps to 0.
      q = (h - 300.0f) / 60.0f;
    }
    // For v = 0.5, full skin weight gives about 0.21 instead of 0.5.
    const float a = v * (1.0f - q) + q * 0.64f * std::pow(v, 1.6f);
    const float b = 0.5001f * a + 0.0887f * a * a;
    const float e = std::exp((0.5154f * a - 0.8113f + 2.8026f * (1.0f - s)) * dark);
    ns = min_num(s * (1.0f + b * std::pow(s, 0.4374f) * std::pow(1.0f - s, 0.7573f) * e), 1.0f);
    y = mx + 0.25f * v * wt;
  }
  // y is the new maximum and z the new minimum. The middle channel keeps its relative place
  // between them, which preserves hue.
  const float z = y * (1.0f - ns);
  const float scale = (y - z) / d;
  return {z + scale * (rgb[0] - mn), z + scale * (rgb[1] - mn), z + scale * (rgb[2] - mn)};
}

Rgb vibrance_px(const Rgb& rgb, std::optional<float> tone_gamma, float vibrance, float saturation,
                float limit) {
  Rgb c;
  for (int i = 0; i < 3; ++i) c[i] = detail::to_linear(max_num(rgb[i], 0.0f), tone_gamma);
  if (vibrance != 0.0f) c = vibrance_lin(c, vibrance);
  if (saturation != 0.0f) {
    // Taken before the loop overwrites c. The weights sum to 1, so greys stay put, and saturation
    // -1 sends every channel to the pivot.
    const float pivot = 0.288f * c[0] + 0.712f * c[1];
    for (float& x : c) x = clamp(pivot + (1.0f + saturation) * (x - pivot), 0.0f, limit);
  }
  Rgb out;
  // Clamps again because vibrance alone can leave the range when the saturation step is skipped.
  for (int i = 0; i < 3; ++i) out[i] = detail::from_linear(clamp(c[i], 0.0f, limit), tone_gamma);
  return out;
}

}  // namespace ostrel::compose::adjust
