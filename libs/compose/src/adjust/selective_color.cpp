/*
 * Shifts an RGB colour by nine groups of adjustments, each scaled by a weight taken from the
 * colour's largest, middle and smallest channel. The shifts are summed from the unchanged input
 * and clamped once at the end, so no group sees another's result.
 */
#include "ostrel/compose/adjust/selective_color.hpp"

#include <cmath>

#include "adjust/float_ops.hpp"

namespace ostrel::compose::adjust {

Rgb selective_color(const Rgb& rgb, bool relative, const std::array<std::array<float, 4>, 9>& adjustments) {
  using detail::max_num;
  using detail::min_num;
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  const float mx = max_num(max_num(r, g), b);
  const float mn = min_num(min_num(r, g), b);
  const float mid = r + g + b - mx - mn;
  // Tied channels cancel out in the first six, so a grey gets none of them. For (0.8, 0.5, 0.2)
  // the first two weigh 0.3, the eighth 0.4 and the rest 0.
  const float weights[9] = {
      r >= mx ? mx - mid : 0.0f,         b <= mn ? mid - mn : 0.0f,
      g >= mx ? mx - mid : 0.0f,         r <= mn ? mid - mn : 0.0f,
      b >= mx ? mx - mid : 0.0f,         g <= mn ? mid - mn : 0.0f,
      max_num(2.0f * (mn - 0.5f), 0.0f), detail::clamp01(1.0f - std::fabs(mx - 0.5f) - std::fabs(mn - 0.5f)),
      max_num(2.0f * (0.5f - mx), 0.0f),
  };
  float delta[3] = {0.0f, 0.0f, 0.0f};
  for (int group = 0; group < 9; ++group) {
    const float w = weights[group];
    if (!(w > 0.0f)) continue;
    const auto& a = adjustments[group];
    for (int ch = 0; ch < 3; ++ch) {
      // The fourth value is added for all three channels; a positive sum lowers the channel, as
      // the delta is subtracted.
      const float amount = (a[ch] + a[3]) / 100.0f;
      const float x = rgb[ch];
      float room;
      if (relative) {
        room = 1.0f - x;
      } else {
        room = amount > 0.0f ? min_num(2.0f * x, 1.0f) : min_num(2.0f * (1.0f - x), 1.0f);
      }
      delta[ch] += w * amount * room;
    }
  }
  return {detail::clamp01(r - delta[0]), detail::clamp01(g - delta[1]), detail::clamp01(b - delta[2])};
}

}  // namespace ostrel::compose::adjust
