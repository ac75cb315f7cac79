/*
 * Produces selection weights, one float per pixel, by measuring how far a pixel's first three
 * channels lie from a wanted range, sample, hue, tone or colour ellipse. The mask builders start
 * from an all-zero result and skip pixels whose fourth channel is not above zero, so such pixels
 * stay at 0. Rows or index ranges are worked on in parallel in most of them, and a task writes
 * only its own part of the result. LabRange::subtract builds no mask: it narrows the bounds that
 * color_range_lab later measures against.
 */
#include "ostrel/algo/selection/color_range.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/algo/photo_util/par_rows.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::selection {
namespace {

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// Distance outside [lo, hi] on one axis, 0 inside.
float outside(float v, float lo, float hi) { return std::max(std::max(lo - v, v - hi), 0.0f); }

// The same with half-unit offsets, for values rounded to whole units.
float outside_quantised(float v, float lo, float hi) {
  // The offsets differ by side: with a range of 10 to 20, a value of 21 gives 1.5, while 9 gives
  // 0.5 and 9.7 gives 0.
  if (v > hi) return (v - hi) + 0.5f;
  if (v < lo) return std::max((lo - v) - 0.5f, 0.0f);
  return 0.0f;
}

// Scales a weight by a linear falloff around the points: 1 at a point, 0 at the radius, so
// distance 4 with radius 10 keeps 0.6. Overlapping points do not add up; the strongest one counts.
// An empty point list would give 0, which is why color_range_lab calls this only when there are
// points.
float localized(float weight, std::size_t column, std::size_t row, const Localization& loc) {
  const float r = std::max(loc.radius, 1.0f);
  float best = 0.0f;
  for (const auto& [px, py] : loc.points) {
    const float dx = static_cast<float>(column) - px, dy = static_cast<float>(row) - py;
    best = std::max(best, clamp01(1.0f - std::sqrt(dx * dx + dy * dy) / r));
  }
  return weight * best;
}

}  // namespace

// A null or empty localization means no spatial limit. The quantised flag affects only the a and b
// axes, and only when fuzziness is above zero.
std::vector<float> color_range_lab(std::span<const Pixel4> pixels, std::size_t width, const LabRange& range,
                                   bool quantised, const Localization* localization, float fuzziness) {
  std::vector<float> out(pixels.size(), 0.0f);
  const std::size_t w = std::max<std::size_t>(width, 1);
  const bool local = localization && !localization->points.empty();
  photo_util::par_rows(std::span(out), w, [&](std::size_t row, std::span<float> weights) {
    for (std::size_t c = 0; c < weights.size(); ++c) {
      const Pixel4& p = pixels[row * w + c];
      if (!(p[3] > 0.0f)) continue;
      // L distances are stretched so that 100 units count as 255, the scale on which fuzziness is
      // given.
      const float dl = outside(p[0], range.min_l, range.max_l) * 2.55f;
      float weight;
      if (fuzziness > 0.0f) {
        const float da = quantised ? outside_quantised(p[1], range.min_a, range.max_a)
                                   : outside(p[1], range.min_a, range.max_a);
        const float db = quantised ? outside_quantised(p[2], range.min_b, range.max_b)
                                   : outside(p[2], range.min_b, range.max_b);
        // The worst axis decides, and a and b count three times, so one unit off in a weighs
        // slightly more than one unit off in L (3 against 2.55).
        const float d = std::max(std::max(dl, 3.0f * da), 3.0f * db);
        const float t = d / (fuzziness * 256.0f / 255.0f);
        // Two parabola halves form an S-curve that meets at 0.5 when t is 0.5 and reaches 0 at t =
        // 1. For t = 0.25 it gives 0.875.
        const float f = t <= 0.5f ? 1.0f - 2.0f * t * t : t < 1.0f ? 2.0f * (1.0f - t) * (1.0f - t) : 0.0f;
        // Rounds down to steps of 1/255: 0.875 becomes 224/255. The cap is needed because f = 1
        // yields 256.
        weight = std::min(std::max(std::floor(256.0f * f), 0.0f), 255.0f) / 255.0f;
      } else {
        // Without fuzziness the edge is hard, and a and b are neither tripled nor offset: a pixel
        // is in when no axis is half a unit or more outside.
        const float d = std::max(std::max(dl, outside(p[1], range.min_a, range.max_a)),
                                 outside(p[2], range.min_b, range.max_b));
        weight = d < 0.5f ? 1.0f : 0.0f;
      }
      if (local && weight > 0.0f) weight = localized(weight, c, row, *localization);
      weights[c] = weight;
    }
  });
  return out;
}

// Moves at most one bound per axis, and treats the axes independently. A sample strictly inside
// pulls the nearer bound to itself; one on or just outside a bound pushes that bound inward in
// steps, so repeating the same sample keeps shrinking the range.
LabRange LabRange::subtract(const std::array<float, 3>& sample, float fuzziness) const {
  const float z = std::isfinite(fuzziness) ? std::max(fuzziness, 0.0f) : 0.0f;
  LabRange out = *this;
  float* mins[3] = {&out.min_l, &out.min_a, &out.min_b};
  float* maxs[3] = {&out.max_l, &out.max_a, &out.max_b};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const float s = sample[axis];
    if (!std::isfinite(s)) continue;
    float& lo = *mins[axis];
    float& hi = *maxs[axis];
    // A step is one fifth of the distance over which color_range_lab fades out on that axis, with
    // its 2.55 and 3 scales undone. Fuzziness 40 gives about 3.14 for L and 2.68 for a and b.
    const float u = axis == 0 ? z / 2.55f / 5.0f : (z * 256.0f / 255.0f) / 3.0f / 5.0f;
    if (lo < s && s < hi) {
      // On a tie the upper bound moves: 15 in 10 to 20 leaves 10 to 15.
      if (s - lo < hi - s) {
        lo = s;
      } else {
        hi = s;
      }
    } else if (u > 0.0f) {
      if (s <= lo) {
        // Finds the first whole step from the sample that passes the bound. With lo = 10, s = 7
        // and u = 2, k is 2 and lo becomes 11. Samples five steps or more away give k above 5 and
        // change nothing, and the min stops lo from passing hi.
        const float k = std::floor((lo - s) / u) + 1.0f;
        if (k <= 5.0f) lo = std::min(s + k * u, hi);
      } else {
        const float k = std::floor((s - hi) / u) + 1.0f;
        if (k <= 5.0f) hi = std::max(s - k * u, lo);
      }
    }
  }
  return out;
}

std::vector<float> color_range_samples(std::span<const Pixel4> pixels, std::size_t width,
                                       std::span<const ColorSample> samples, bool localised, float fuzziness,
                                       float radius) {
  std::vector<float> out(pixels.size(), 0.0f);
  const std::size_t w = std::max<std::size_t>(width, 1);
  // The added 1 keeps the divisor above zero when fuzziness is 0.
  const float F = std::max(fuzziness, 0.0f) + 1.0f;
  const float r = std::max(radius, 1.0f);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Pixel4& p = pixels[i];
    if (!(p[3] > 0.0f)) continue;
    float best = 0.0f;
    for (const ColorSample& s : samples) {
      // The largest channel difference is the distance. With fuzziness 39, a difference of 10/255
      // gives 1 - 10/40 = 0.75.
      const float d = std::max(std::max(std::abs(p[0] - s.lab[0]), std::abs(p[1] - s.lab[1])), std::abs(p[2] - s.lab[2]));
      float weight = clamp01(1.0f - 255.0f * d / F);
      // A sample without a position applies to the whole picture even in localised mode.
      if (localised && s.position) {
        const float dx = static_cast<float>(i % w) - s.position->first;
        const float dy = static_cast<float>(i / w) - s.position->second;
        weight *= clamp01(1.0f - std::sqrt(dx * dx + dy * dy) / r);
      }
      best = std::max(best, weight);
    }
    out[i] = best;
  }
  return out;
}

std::vector<float> hue_range(std::span<const Pixel4> pixels, float centre) {
  std::vector<float> out(pixels.size(), 0.0f);
  base::parallel_for_ranges(pixels.size(), 65536, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Pixel4& p = pixels[i];
      if (!(p[3] > 0.0f)) continue;
      const float r = clamp01(p[0]), g = clamp01(p[1]), b = clamp01(p[2]);
      const float M = std::max(std::max(r, g), b), m = std::min(std::min(r, g), b);
      const float C = M - m;
      // Greys have no hue, and C is the divisor below.
      if (!(C > 0.0f)) continue;
      float h;
      if (r == M) {
        h = std::fmod((g - b) / C, 6.0f);
        if (h < 0.0f) h += 6.0f;
      } else if (g == M) {
        h = (b - r) / C + 2.0f;
      } else {
        h = (r - g) / C + 4.0f;
      }
      // Brings the difference into 0 to 360 before taking the shorter way round: hue 30 against
      // centre 350 gives -320, then 40.
      float delta = std::fmod(60.0f * h - centre, 360.0f);
      if (delta < 0.0f) delta += 360.0f;
      const float distance = std::min(delta, 360.0f - delta);
      // Full at the centre hue and 0 from 60 degrees away, then scaled by chroma with a lift for
      // darker colours. The pixel (0.5, 0.25, 0.25) with centre 0 gets 0.25 * 1.5 = 0.375.
      out[i] = clamp01(clamp01(1.0f - distance / 60.0f) * C * (2.0f - M));
    }
  });
  return out;
}

std::vector<float> tone_range(std::span<const Pixel4> pixels, float low, float high, float fuzziness) {
  std::vector<float> out(pixels.size(), 0.0f);
  // The floor avoids a division by zero and makes zero fuzziness a practically hard edge.
  const float A = std::max(fuzziness, 0.001f);
  base::parallel_for_ranges(pixels.size(), 65536, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Pixel4& p = pixels[i];
      if (!(p[3] > 0.0f)) continue;
      const float Y = clamp01(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) * 255.0f;
      // Both limits are inclusive. With low = 100 and fuzziness 20, a luma of 90 gives 0.5.
      const float d = Y < low ? low - Y : Y > high ? Y - high : 0.0f;
      out[i] = clamp01(1.0f - d / A);
    }
  });
  return out;
}

std::vector<float> skin_tones(std::span<const Pixel4> pixels, float fuzziness) {
  std::vector<float> out(pixels.size(), 0.0f);
  const float s = std::max(fuzziness / 100.0f, 0.001f);
  constexpr float COS40 = 0.76604444f, SIN40 = 0.6427876f;
  base::parallel_for_ranges(pixels.size(), 65536, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Pixel4& p = pixels[i];
      if (!(p[3] > 0.0f)) continue;
      const float R = clamp01(p[0]) * 255.0f, G = clamp01(p[1]) * 255.0f, B = clamp01(p[2]) * 255.0f;
      const float cb = 128.0f - 0.168736f * R - 0.331264f * G + 0.5f * B;
      const float cr = 128.0f + 0.5f * R - 0.418688f * G - 0.081312f * B;
      const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
      // Shifts and turns the chroma plane so that the ellipse test below can use plain axes, with
      // half-lengths 22 and 14.
      const float x = cb - 104.0f, y = cr - 158.0f;
      const float u = x * COS40 - y * SIN40, v = x * SIN40 + y * COS40;
      const float e = std::hypot(u / 22.0f, v / 14.0f);
      // Inside the ellipse e is at most 1 and the clamp gives 1. Outside, the weight fades over s:
      // with fuzziness 50, e = 1.25 gives 0.5.
      const float c = clamp01(1.0f - (e - 1.0f) / s);
      // Highlights fade out between luma 230 and 250, and shadows fade in between 25 and 55.
      const float bright = clamp01((250.0f - Y) / 20.0f);
      const float dark = clamp01((Y - 25.0f) / 30.0f);
      out[i] = bright * (c * dark);
    }
  });
  return out;
}

}  // namespace ostrel::algo::selection
