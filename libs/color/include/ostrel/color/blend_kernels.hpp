#pragma once
// The blend formulas as inline kernels templated on the mode, for loops that dispatch on the mode
// once and then run a whole row or tile: `with_mode` turns a runtime mode into a compile-time one,
// `channel_of<M>` and `rgb_of<M>` are the per-value and per-pixel formulas that `channel`,
// `blend_rgb_within` and `blend_rows` are made of, so every path gives the same bits.

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "ostrel/color/blend.hpp"

namespace ostrel::color::blend::kernels {

// Minimum and maximum that ignore a NaN operand (the other one is the result).
inline float min_num(float a, float b) noexcept {
  if (a != a) return b;
  return b < a ? b : a;
}
inline float max_num(float a, float b) noexcept {
  if (a != a) return b;
  return b > a ? b : a;
}

// Luminosity, summed in this order.
inline float lum(float r, float g, float b) noexcept {
  return (0.3f * r + 0.59f * g) + 0.11f * b;
}

constexpr bool is_whole(BlendMode m) noexcept {
  return m == BlendMode::DarkerColor || m == BlendMode::LighterColor || m == BlendMode::Hue ||
         m == BlendMode::Saturation || m == BlendMode::Color || m == BlendMode::Luminosity;
}
constexpr bool returns_blend(BlendMode m) noexcept {
  return m == BlendMode::PassThrough || m == BlendMode::Normal || m == BlendMode::Dissolve;
}

// The hard-mix value: vivid light with its end tests at 0.9999 and 0.0001.
inline float hard_mix_value(float b, float s) noexcept {
  if (s <= 0.5f) {
    if (b >= 0.9999f) return 1.0f;
    if (s <= 0.0f) return 0.0f;
    return 1.0f - min_num((1.0f - b) / (2.0f * s), 1.0f);
  }
  if (b <= 0.0001f) return 0.0f;
  if (s >= 1.0f) return 1.0f;
  return min_num(b / (2.0f * (1.0f - s)), 1.0f);
}

// Clamped to 0..1, scaled to a byte and rounded with halves away from zero; NaN gives 0. Rounds by
// truncation and the exact remainder rather than through std::round, which is a library call here.
inline std::uint8_t xor_byte(float v) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) v = 1.0f;
  const float x = v * 255.0f;
  auto i = static_cast<unsigned>(x);
  if (x - static_cast<float>(i) >= 0.5f) ++i;
  return static_cast<std::uint8_t>(i);
}

// One channel: b the base value, s the blend value.
template <BlendMode M>
inline float channel_of(float b, float s, float ceiling) noexcept {
  using enum BlendMode;
  if constexpr (returns_blend(M) || is_whole(M)) {
    return s;
  } else if constexpr (M == Darken) {
    return min_num(b, s);
  } else if constexpr (M == Multiply) {
    return b * s;
  } else if constexpr (M == ColorBurn) {
    if (b >= 1.0f) return 1.0f;
    if (s <= 0.0f) return 0.0f;
    return 1.0f - min_num((1.0f - b) / s, 1.0f);
  } else if constexpr (M == LinearBurn) {
    return max_num((b + s) - 1.0f, 0.0f);
  } else if constexpr (M == Lighten) {
    return max_num(b, s);
  } else if constexpr (M == Screen) {
    return (b + s) - b * s;
  } else if constexpr (M == ColorDodge) {
    if (b <= 0.0f) return 0.0f;
    if (s >= 1.0f) return 1.0f;
    return min_num(b / (1.0f - s), 1.0f);
  } else if constexpr (M == LinearDodge) {
    return min_num(b + s, ceiling);
  } else if constexpr (M == Overlay) {
    if (b <= 0.5f) return b * (2.0f * s);
    const float t = 2.0f * b - 1.0f;
    return (s + t) - s * t;
  } else if constexpr (M == SoftLight) {
    if (s <= 0.5f) return (2.0f * b) * s + (b * b) * (1.0f - 2.0f * s);
    return (2.0f * b) * (1.0f - s) + std::sqrt(max_num(b, 0.0f)) * (2.0f * s - 1.0f);
  } else if constexpr (M == HardLight) {
    if (s <= 0.5f) return (2.0f * b) * s;
    const float t = 2.0f * s - 1.0f;
    return (b + t) - b * t;
  } else if constexpr (M == VividLight) {
    if (s <= 0.0f) return 0.0f;
    if (s >= 1.0f) return 1.0f;
    if (s <= 0.5f) {
      if (b >= 1.0f) return 1.0f;
      return 1.0f - min_num((1.0f - b) / (2.0f * s), 1.0f);
    }
    if (b <= 0.0f) return 0.0f;
    const float t = (s - 0.5f) * 2.0f;
    if (t >= 1.0f) return 1.0f;
    return min_num(b / (1.0f - t), 1.0f);
  } else if constexpr (M == LinearLight) {
    float v = (b + 2.0f * s) - 1.0f;
    if (v < 0.0f) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    return v;
  } else if constexpr (M == PinLight) {
    if (s <= 0.5f) return min_num(b, 2.0f * s);
    return max_num(b, 2.0f * s - 1.0f);
  } else if constexpr (M == HardMix) {
    return hard_mix_value(b, s) < 0.499999f ? 0.0f : 1.0f;
  } else if constexpr (M == Difference) {
    return std::fabs(b - s);
  } else if constexpr (M == Exclusion) {
    return (b + s) - (2.0f * b) * s;
  } else if constexpr (M == Subtract) {
    return max_num(b - s, 0.0f);
  } else if constexpr (M == Divide) {
    if (s <= 0.0f) return b > 0.0f ? 1.0f : 0.0f;
    return min_num(b / s, ceiling);
  } else if constexpr (M == Reflect) {
    if (s >= 1.0f) return 1.0f;
    return min_num((b * b) / (1.0f - s), 1.0f);
  } else if constexpr (M == Glow) {
    if (b >= 1.0f) return 1.0f;
    return min_num((s * s) / (1.0f - b), 1.0f);
  } else if constexpr (M == Negation) {
    return 1.0f - std::fabs((1.0f - b) - s);
  } else if constexpr (M == Xor) {
    return static_cast<float>(xor_byte(b) ^ xor_byte(s)) / 255.0f;
  } else if constexpr (M == PaintNetColorBurn) {
    if (s <= 0.0f) return 0.0f;
    return max_num(1.0f - (1.0f - b) / s, 0.0f);
  } else {
    static_assert(M == PaintNetColorDodge);
    if (s >= 1.0f) return 1.0f;
    return min_num(b / (1.0f - s), 1.0f);
  }
}

// The channels of c re-scaled so that its range (max - min) is `sat`; a grey c gives black.
inline Rgb set_sat(const Rgb& c, float sat) noexcept {
  // Green wins a tie with red.
  int hi = 1, lo = 0;
  if (!(c[1] >= c[0])) hi = 0, lo = 1;
  int mx, mid, mn;
  if (c[2] >= c[hi]) {
    mx = 2, mid = hi, mn = lo;
  } else if (c[2] >= c[lo]) {
    mx = hi, mid = 2, mn = lo;
  } else {
    mx = hi, mid = lo, mn = 2;
  }
  Rgb out{0.0f, 0.0f, 0.0f};
  if (c[mx] > c[mn]) {
    out[mid] = sat * (c[mid] - c[mn]) / (c[mx] - c[mn]);
    out[mx] = sat;
  }
  return out;
}

inline float sat_of(const Rgb& c) noexcept {
  return max_num(max_num(c[0], c[1]), c[2]) - min_num(min_num(c[0], c[1]), c[2]);
}

// C moved to luminosity l, then pulled towards its own luminosity until it fits 0..within.
inline Rgb set_lum_of(const Rgb& c, float l, float within) noexcept {
  const float d = l - lum(c[0], c[1], c[2]);
  Rgb v{c[0] + d, c[1] + d, c[2] + d};
  const float L = lum(v[0], v[1], v[2]);
  const float n = min_num(min_num(v[0], v[1]), v[2]);
  const float x = max_num(max_num(v[0], v[1]), v[2]);
  if (n < 0.0f) {
    if (L <= 0.0f || L - n <= 0.0f) {
      v = {L, L, L};
    } else {
      for (float& ch : v) ch = L + L * (ch - L) / (L - n);
    }
  }
  if (x > within) {
    if (L >= within || x - L <= 0.0f) return {L, L, L};
    for (float& ch : v) ch = L + (within - L) * (ch - L) / (x - L);
  }
  return v;
}

// One pixel of interleaved RGB. Reads all six inputs before writing, so `out` may be `base` or
// `blend`.
template <BlendMode M>
inline void rgb_of(const float* base, const float* blend, float* out, float within) noexcept {
  using enum BlendMode;
  const Rgb b{base[0], base[1], base[2]};
  const Rgb s{blend[0], blend[1], blend[2]};
  Rgb r;
  if constexpr (M == DarkerColor) {
    r = lum(s[0], s[1], s[2]) < lum(b[0], b[1], b[2]) ? s : b;
  } else if constexpr (M == LighterColor) {
    r = lum(s[0], s[1], s[2]) > lum(b[0], b[1], b[2]) ? s : b;
  } else if constexpr (M == Hue) {
    r = set_lum_of(set_sat(s, sat_of(b)), lum(b[0], b[1], b[2]), within);
  } else if constexpr (M == Saturation) {
    r = set_lum_of(set_sat(b, sat_of(s)), lum(b[0], b[1], b[2]), within);
  } else if constexpr (M == Color) {
    r = set_lum_of(s, lum(b[0], b[1], b[2]), within);
  } else if constexpr (M == Luminosity) {
    r = set_lum_of(b, lum(s[0], s[1], s[2]), within);
  } else {
    // The separable modes clip at 1 whatever `within` is.
    for (int i = 0; i < 3; ++i) r[i] = channel_of<M>(b[i], s[i], 1.0f);
  }
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

// Calls f(std::integral_constant<BlendMode, m>{}) and returns what it returns.
template <class F>
decltype(auto) with_mode(BlendMode m, F&& f) {
#define OSTREL_BLEND_CASE(name) \
  case BlendMode::name:         \
    return std::forward<F>(f)(std::integral_constant<BlendMode, BlendMode::name>{});
  switch (m) {
    OSTREL_BLEND_CASE(PassThrough)
    OSTREL_BLEND_CASE(Normal)
    OSTREL_BLEND_CASE(Dissolve)
    OSTREL_BLEND_CASE(Darken)
    OSTREL_BLEND_CASE(Multiply)
    OSTREL_BLEND_CASE(ColorBurn)
    OSTREL_BLEND_CASE(LinearBurn)
    OSTREL_BLEND_CASE(DarkerColor)
    OSTREL_BLEND_CASE(Lighten)
    OSTREL_BLEND_CASE(Screen)
    OSTREL_BLEND_CASE(ColorDodge)
    OSTREL_BLEND_CASE(LinearDodge)
    OSTREL_BLEND_CASE(LighterColor)
    OSTREL_BLEND_CASE(Overlay)
    OSTREL_BLEND_CASE(SoftLight)
    OSTREL_BLEND_CASE(HardLight)
    OSTREL_BLEND_CASE(VividLight)
    OSTREL_BLEND_CASE(LinearLight)
    OSTREL_BLEND_CASE(PinLight)
    OSTREL_BLEND_CASE(HardMix)
    OSTREL_BLEND_CASE(Difference)
    OSTREL_BLEND_CASE(Exclusion)
    OSTREL_BLEND_CASE(Subtract)
    OSTREL_BLEND_CASE(Divide)
    OSTREL_BLEND_CASE(Hue)
    OSTREL_BLEND_CASE(Saturation)
    OSTREL_BLEND_CASE(Color)
    OSTREL_BLEND_CASE(Luminosity)
    OSTREL_BLEND_CASE(Reflect)
    OSTREL_BLEND_CASE(Glow)
    OSTREL_BLEND_CASE(Negation)
    OSTREL_BLEND_CASE(Xor)
    OSTREL_BLEND_CASE(PaintNetColorBurn)
    OSTREL_BLEND_CASE(PaintNetColorDodge)
  }
#undef OSTREL_BLEND_CASE
  // A byte outside the 34 modes cannot come from the readers; treat it as Normal.
  return std::forward<F>(f)(std::integral_constant<BlendMode, BlendMode::Normal>{});
}

}  // namespace ostrel::color::blend::kernels
