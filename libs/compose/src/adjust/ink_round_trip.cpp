/*
 * Moves the inks of CMYK pixels by what an RGB adjustment does to their colour, in two passes over
 * the list. The first fills `scratch.before` with each visible pixel's sRGB colour; the adjustment
 * then runs once over a copy of that list, and the second pass separates both colours and adds
 * their difference to the inks. Hidden pixels stay in the lists as transparent entries, so that
 * indices still match the positions in `rect`.
 */
#include "adjust/ink_round_trip.hpp"

#include <cstring>

#include "adjust/float_ops.hpp"
#include "ostrel/color/convert.hpp"

namespace ostrel::compose::adjust {
namespace {

namespace convert = color::convert;

// Compares bits, not values: a NaN equals the same NaN, while 0 and -0 count as different and
// merely cost another conversion.
bool same(const float* a, const float* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

}  // namespace

void ink_round_trip(const PreparedAdjustment& rgb, const geom::Rect& rect, std::span<std::array<float, 4>> inks,
                    std::span<const float> alpha, InkRoundTripScratch& scratch) {
  if (rgb.changes_nothing() || inks.empty()) return;
  const std::size_t n = inks.size();
  scratch.before.resize(n);
  // Flat areas repeat one ink quadruple: it is converted once per run.
  const std::array<float, 4>* last = nullptr;
  Rgba shown{};
  for (std::size_t i = 0; i < n; ++i) {
    if (!alpha.empty() && !(alpha[i] > 0.0f)) {
      scratch.before[i] = {0.0f, 0.0f, 0.0f, 0.0f};
      continue;
    }
    const std::array<float, 4>& ink = inks[i];
    if (!last || !same(last->data(), ink.data(), 4)) {
      const auto c = convert::cmyk_to_rgb(ink[0], ink[1], ink[2], ink[3]);
      shown = {c[0], c[1], c[2], 1.0f};
      last = &ink;
    }
    scratch.before[i] = shown;
  }
  scratch.after = scratch.before;
  rgb.apply(std::span<Rgba>(scratch.after), rect);

  const Rgba* from_last = nullptr;
  const Rgba* to_last = nullptr;
  convert::Cmyk4 from{}, to{};
  for (std::size_t i = 0; i < n; ++i) {
    const Rgba& b = scratch.before[i];
    const Rgba& a = scratch.after[i];
    if (!(b[3] > 0.0f) || same(b.data(), a.data(), 3)) continue;
    if (!from_last || !same(from_last->data(), b.data(), 3)) {
      from = convert::rgb_to_cmyk(b[0], b[1], b[2]);
      from_last = &b;
    }
    if (!to_last || !same(to_last->data(), a.data(), 3)) {
      to = convert::rgb_to_cmyk(a[0], a[1], a[2]);
      to_last = &a;
    }
    std::array<float, 4>& ink = inks[i];
    // With cyan at 0.5 and its separation going from 0.25 to 0.375, cyan becomes 0.625.
    for (std::size_t c = 0; c < 4; ++c) ink[c] = detail::clamp01(ink[c] + (to[c] - from[c]));
  }
}

}  // namespace ostrel::compose::adjust
