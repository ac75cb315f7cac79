#pragma once
// Small pixel loops shared by the filter routines: premultiplying, the one unpremultiply rule, and
// reusable per-thread scratch buffers (fresh pages are slow to touch on this kind of machine, and
// tiles come by the thousand).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ostrel/geom/rect.hpp"

namespace ostrel::algo::detail {

// Straight colour back from premultiplied: above alpha 1e-7 colour is divided by alpha, else 0.
// The pointer forms serve code cloned per instruction set, where clang cannot make spans.
inline void unpremultiply(float* samples, std::size_t count, std::size_t channels) {
  if (channels < 2) return;
  const std::size_t last = channels - 1;
  for (std::size_t i = 0; i + channels <= count; i += channels) {
    const float a = samples[i + last];
    if (a > 1e-7f) {
      for (std::size_t k = 0; k < last; ++k) samples[i + k] /= a;
    } else {
      for (std::size_t k = 0; k < last; ++k) samples[i + k] = 0.0f;
    }
  }
}
inline void unpremultiply(std::span<float> samples, std::size_t channels) {
  unpremultiply(samples.data(), samples.size(), channels);
}

// Sums of weighted alphas. Float rounding leaves the sum over an input that is opaque wherever the
// weights reach a few units in the last place short of one, which every later step would take for a
// trace of transparency (a file given an alpha channel its picture never had). Each of a sum's
// `terms` roundings takes at most 2^-24 of the weights' total magnitude `weight` off it, so an alpha
// within that of one is one.
inline float rounding_slack(std::size_t terms, float weight) {
  return 0x1p-24f * static_cast<float>(terms + 2) * weight;
}
// An alpha sum held to [0, 1], full where it lies within `slack` of one.
inline float held_alpha(float alpha, float slack) {
  return alpha >= 1.0f - slack ? 1.0f : std::clamp(alpha, 0.0f, 1.0f);
}

inline void premultiply(float* samples, std::size_t count, std::size_t channels) {
  if (channels < 2) return;
  if (channels == 4) {
    // A pixel a vector at a time, its alpha times one.
    using F4 = float __attribute__((vector_size(16)));
    for (std::size_t i = 0; i + 4 <= count; i += 4) {
      F4 p;
      std::memcpy(&p, samples + i, sizeof p);
      p *= F4{p[3], p[3], p[3], 1.0f};
      std::memcpy(samples + i, &p, sizeof p);
    }
    return;
  }
  const std::size_t last = channels - 1;
  for (std::size_t i = 0; i + channels <= count; i += channels) {
    const float a = samples[i + last];
    for (std::size_t k = 0; k < last; ++k) samples[i + k] *= a;
  }
}
inline void premultiply(std::span<float> samples, std::size_t channels) {
  premultiply(samples.data(), samples.size(), channels);
}

// One of a few scratch vectors owned by the calling thread, resized to n (contents unspecified).
std::vector<float>& scratch(int slot, std::size_t n);
std::vector<double>& scratch_f64(int slot, std::size_t n);

// A result buffer of n floats (contents unspecified) from the process's pool of returned ones, and
// the way back into it: tile results are made and dropped by the thousand per run.
std::vector<float> take_buffer(std::size_t n);
void give_buffer(std::vector<float>&& buffer);

// Halves away from zero; NaN gives 0; saturating.
inline std::int64_t round_half_away(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9.2e18) return INT64_MAX;
  if (r <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

// round(max(radius, 0)) with NaN as 0: the whole-pixel radius of the user's value.
inline std::uint32_t whole_radius(float radius) {
  const float r = radius > 0 ? radius : 0.0f;
  const std::int64_t n = round_half_away(r);
  return n > 0xffffffffLL ? 0xffffffffu : static_cast<std::uint32_t>(n);
}

// Unsharp Mask's bound on rectangles: sides of at most 300,000 pixels, coordinates within ±1,000,000.
inline bool reasonable_rect(const geom::Rect& r) {
  constexpr std::int32_t lim = 1'000'000;
  const auto in = [](std::int32_t v) { return v >= -lim && v <= lim; };
  return r.x1 >= r.x0 && r.y1 >= r.y0 && r.width() <= 300'000 && r.height() <= 300'000 && in(r.x0) && in(r.y0) &&
         in(r.x1) && in(r.y1);
}

}  // namespace ostrel::algo::detail
