/*
 * Changes the hue, saturation and lightness of RGB values by measuring them in HSL and going back
 * through hsl_to_rgb. hue_saturation handles the general and the colorize case,
 * hue_saturation_grey is the shortcut for a saturation taken fully away, and hue_range_tables adds
 * up per-range shifts into three tables indexed by hue. Hue comes in three units here: sixths of a
 * turn from hue_chroma, degrees in the parameters, and whole turns in hsl_to_rgb.
 */
#include "ostrel/compose/adjust/hue_saturation.hpp"

#include <cmath>
#include <cstddef>

#include "adjust/float_ops.hpp"

namespace ostrel::compose::adjust {
namespace {

using detail::clamp01;
using detail::max_num;
using detail::min_num;

constexpr float GREY_CHROMA = 1e-7f;

float max3(const Rgb& c) {
  return max_num(max_num(c[0], c[1]), c[2]);
}
float min3(const Rgb& c) {
  return min_num(min_num(c[0], c[1]), c[2]);
}

}  // namespace

// The hue runs from 0 to 6, so {0, 1, 0.5} gives (0.5 − 0) / 1 + 2 = 2.5, or 150 degrees. Grey
// input divides zero by zero and gives NaN, which is why hue_saturation tests the chroma first.
HueChroma hue_chroma(const Rgb& c) {
  const float mx = max3(c);
  const float d = mx - min3(c);
  float h;
  if (mx == c[0]) {
    h = std::fmod((c[1] - c[2]) / d, 6.0f);
    if (h < 0.0f) h += 6.0f;
  } else if (mx == c[1]) {
    h = (c[2] - c[0]) / d + 2.0f;
  } else {
    h = (c[0] - c[1]) / d + 4.0f;
  }
  return {h, d};
}

std::array<Lut, 3> hue_range_tables(std::span<const doc::adjust::HueRange> ranges) {
  std::array<Lut, 3> out{Lut(LUT_SIZE, 0.0f), Lut(LUT_SIZE, 0.0f), Lut(LUT_SIZE, 0.0f)};
  for (const doc::adjust::HueRange& r : ranges) {
    if (r.hue == 0.0f && r.saturation == 0.0f && r.lightness == 0.0f) continue;
    const float b0 = r.bounds[0];
    float e[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 1; k < 4; ++k) {
      // Edges are measured from the first bound, so a range may cross 0 degrees. Bounds 315, 345,
      // 15, 45 become 0, 30, 60, 90: hue 0 lies at 45 and gets full weight, hue 30 lies at 75 and
      // gets (90 − 75) / 30 = 0.5.
      const float v = detail::wrap_degrees(r.bounds[k] - b0);
      e[k] = std::isfinite(v) ? v : 0.0f;
    }
    e[2] = max_num(e[2], e[1]);
    e[3] = max_num(e[3], e[2]);
    const float sat = r.saturation / 100.0f;
    const float light = r.lightness / 100.0f;
    for (std::size_t i = 0; i < LUT_SIZE; ++i) {
      const float x = detail::wrap_degrees(detail::lut_input(i) * 360.0f - b0);
      float w;
      if (x <= e[1]) {
        w = e[1] <= 0.0f ? 1.0f : x / e[1];
      } else if (x <= e[2]) {
        w = 1.0f;
      } else if (x <= e[3]) {
        w = e[3] <= e[2] ? 1.0f : (e[3] - x) / (e[3] - e[2]);
      } else {
        w = 0.0f;
      }
      // Added rather than assigned, so that overlapping ranges combine.
      out[0][i] += w * r.hue;
      out[1][i] += w * sat;
      out[2][i] += w * light;
    }
  }
  return out;
}

Rgb hsl_to_rgb(float h, float s, float l) {
  if (s <= 0.0f) return {l, l, l};
  const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float p = 2.0f * l - q;
  auto channel = [&](float t) {
    t = detail::wrap_unit(t);
    if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
  };
  return {channel(h + 1.0f / 3.0f), channel(h), channel(h - 1.0f / 3.0f)};
}

Rgb hue_saturation(const Rgb& rgb, bool colorize, float hue, float saturation, float lightness) {
  if (colorize) {
    const float l = (max3(rgb) + min3(rgb)) / 2.0f;
    const float h = detail::wrap_degrees(hue) / 360.0f;
    const float s = min_num(std::fabs(saturation), 1.0f);
    const float nl = lightness > 0.0f ? l + lightness * (1.0f - l) : (1.0f + lightness) * l;
    return hsl_to_rgb(h, s, nl);
  }
  Rgb c = rgb;
  // Lightness goes in before hue and saturation are measured, so both come from the already
  // lightened or darkened channels.
  for (float& v : c) v = lightness > 0.0f ? v + lightness * (1.0f - v) : v * (1.0f + lightness);
  const float mx = max3(c);
  const float mn = min3(c);
  const float l = (mx + mn) / 2.0f;
  const float d = mx - mn;
  float s = 0.0f;
  float h = 0.0f;
  if (!(d < GREY_CHROMA)) {
    s = l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
    h = hue_chroma(c).hue6 / 6.0f;
  }
  const float n = detail::wrap_unit(hue / 360.0f + h);
  // A saturation of 0.5 doubles s; the floor of 1/512 caps the gain at 512 when saturation reaches
  // 1.
  const float ns =
      clamp01(saturation > 0.0f ? s / max_num(1.0f - saturation, 1.0f / 512.0f) : s * (1.0f + saturation));
  return hsl_to_rgb(n, ns, l);
}

Rgb hue_saturation_grey(const Rgb& rgb, float hue) {
  const float mx = max3(rgb);
  const float mn = min3(rgb);
  const float l = (mx + mn) / 2.0f;
  const float d = mx - mn;
  if (d < GREY_CHROMA) return {l, l, l};
  // A saturation taken to nothing is zero, or no number when it was infinite or none: only then
  // does the hue reach the result.
  const float s = l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
  if (std::isfinite(s)) return {l, l, l};
  return hue_saturation(rgb, false, hue, -1.0f, 0.0f);
}

}  // namespace ostrel::compose::adjust
