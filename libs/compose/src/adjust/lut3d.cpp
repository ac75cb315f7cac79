/*
 * Checks and samples a cube of size × size × size colours, three floats each, with red running
 * fastest and blue slowest. Sampling clamps the colour, finds its cell and blends either all eight
 * corners or, in the tetrahedral form, four of them. A table that fails the check gives the colour
 * back unchanged and unclamped.
 */
#include "ostrel/compose/adjust/lut3d.hpp"

#include <cstddef>

#include "adjust/float_ops.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::compose::adjust {

// A size whose value count overflows 64 bits is refused, since a wrapped product could pass the
// comparison. Size 2 needs 24 values; surplus data is accepted.
bool lut3d_usable(std::span<const float> data, std::uint64_t size) {
  if (size < 2) return false;
  std::uint64_t cells, values;
  if (__builtin_mul_overflow(size, size, &cells) || __builtin_mul_overflow(cells, size, &cells) ||
      __builtin_mul_overflow(cells, std::uint64_t{3}, &values))
    return false;
  return values <= data.size();
}

Rgb lut3d_sample(std::span<const float> data, std::uint64_t size, const Rgb& rgb, bool tetrahedral) {
  if (!lut3d_usable(data, size)) return rgb;
  const float top = static_cast<float>(size - 1);
  std::size_t idx[3];
  float f[3];
  for (int a = 0; a < 3; ++a) {
    const float v = detail::clamp01(rgb[a]) * top;
    std::size_t i = base::saturating_cast<std::size_t>(v);
    // The top value has no cell beyond it, so it uses the last cell with fraction 1: at size 33,
    // an input of 1 gives index 31, not 32.
    if (i > size - 2) i = static_cast<std::size_t>(size - 2);
    idx[a] = i;
    f[a] = v - static_cast<float>(i);
  }
  const std::size_t n = static_cast<std::size_t>(size);
  // Corner (dr, dg, db) of the cell.
  auto at = [&](std::size_t dr, std::size_t dg, std::size_t db) {
    const std::size_t start = (((idx[2] + db) * n + (idx[1] + dg)) * n + (idx[0] + dr)) * 3;
    return Rgb{data[start], data[start + 1], data[start + 2]};
  };
  const float fr = f[0], fg = f[1], fb = f[2];
  Rgb out;
  if (!tetrahedral) {
    const Rgb c000 = at(0, 0, 0), c100 = at(1, 0, 0), c010 = at(0, 1, 0), c110 = at(1, 1, 0);
    const Rgb c001 = at(0, 0, 1), c101 = at(1, 0, 1), c011 = at(0, 1, 1), c111 = at(1, 1, 1);
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    for (int k = 0; k < 3; ++k) {
      const float c00 = lerp(c000[k], c100[k], fr);
      const float c10 = lerp(c010[k], c110[k], fr);
      const float c01 = lerp(c001[k], c101[k], fr);
      const float c11 = lerp(c011[k], c111[k], fr);
      out[k] = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
    }
    return out;
  }
  // The cell split along its grey diagonal into six tetrahedra, chosen by the order of the
  // fractions; ties fall on a shared face where both neighbours agree.
  const Rgb c000 = at(0, 0, 0), c111 = at(1, 1, 1);
  Rgb p1, p2;
  float w1, w2, w3;
  // Each branch walks from corner 000 to 111, stepping along the axis of the largest fraction
  // first. Fractions 0.7, 0.5, 0.2 pass through 100 and 110.
  if (fr >= fg) {
    if (fg >= fb) {
      p1 = at(1, 0, 0), p2 = at(1, 1, 0), w1 = fr, w2 = fg, w3 = fb;
    } else if (fr >= fb) {
      p1 = at(1, 0, 0), p2 = at(1, 0, 1), w1 = fr, w2 = fb, w3 = fg;
    } else {
      p1 = at(0, 0, 1), p2 = at(1, 0, 1), w1 = fb, w2 = fr, w3 = fg;
    }
  } else {
    if (fb >= fg) {
      p1 = at(0, 0, 1), p2 = at(0, 1, 1), w1 = fb, w2 = fg, w3 = fr;
    } else if (fb >= fr) {
      p1 = at(0, 1, 0), p2 = at(0, 1, 1), w1 = fg, w2 = fb, w3 = fr;
    } else {
      p1 = at(0, 1, 0), p2 = at(1, 1, 0), w1 = fg, w2 = fr, w3 = fb;
    }
  }
  // The corners thus weigh 1 - w1, w1 - w2, w2 - w3 and w3: here 0.3, 0.2, 0.3 and 0.2.
  for (int k = 0; k < 3; ++k)
    out[k] = c000[k] + w1 * (p1[k] - c000[k]) + w2 * (p2[k] - p1[k]) + w3 * (c111[k] - p2[k]);
  return out;
}

}  // namespace ostrel::compose::adjust
