#pragma once
// Per-pixel compositing kernels templated on the blend mode and the HDR flag, for row loops that
// choose both once. Private to the compositor.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "ostrel/color/blend_kernels.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/blend.hpp"

namespace ostrel::compose::psblend::px {

namespace k = color::blend::kernels;
using color::blend::NO_CEILING;

inline float clamp01(float v) noexcept {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

inline float color_burn(float b, float s) noexcept {
  if (b >= 0.9999f) return 1.0f;
  if (s <= 0.0f) return 0.0f;
  return 1.0f - k::min_num((1.0f - b) / s, 1.0f);
}

// The compositor's own threshold: a base this near black stays black, so the noise floor of deep
// 16- and 32-bit shadows is not lifted to white under a bright dodge layer. Edit > Fill and the
// brushes blend with the shared formula, which has none.
inline float color_dodge(float b, float s) noexcept {
  if (b <= 0.0001f) return 0.0f;
  if (s >= 1.0f) return 1.0f;
  return k::min_num(b / (1.0f - s), 1.0f);
}

inline float vivid_light(float b, float s) noexcept {
  if (s <= 0.5f) {
    if (s <= 0.0f) return 0.0f;
    return 1.0f - k::min_num((1.0f - b) / (2.0f * s), 1.0f);
  }
  if (s >= 1.0f) return 1.0f;
  return k::min_num(b / (2.0f * (1.0f - s)), 1.0f);
}

inline float hard_mix(float b, float s) noexcept {
  return k::hard_mix_value(b, s) >= 0.499999f ? 1.0f : 0.0f;
}

// The mode's colour of base b and blend s; `out` may alias either.
template <BlendMode M, bool HDR>
[[gnu::always_inline]] inline void blend_rgb(const float* b, const float* s, float* out) noexcept {
  using enum BlendMode;
  if constexpr (M == ColorBurn || M == ColorDodge || M == VividLight || M == HardMix) {
    float r[3];
    for (int i = 0; i < 3; ++i) {
      if constexpr (M == ColorBurn) r[i] = color_burn(b[i], s[i]);
      if constexpr (M == ColorDodge) r[i] = color_dodge(b[i], s[i]);
      if constexpr (M == VividLight) r[i] = vivid_light(b[i], s[i]);
      if constexpr (M == HardMix) r[i] = hard_mix(b[i], s[i]);
    }
    out[0] = r[0], out[1] = r[1], out[2] = r[2];
  } else if constexpr (!HDR) {
    k::rgb_of<M>(b, s, out, 1.0f);
  } else if constexpr (k::is_whole(M)) {
    k::rgb_of<M>(b, s, out, NO_CEILING);
  } else {
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = k::channel_of<M>(b[i], s[i], NO_CEILING);
    out[0] = r[0], out[1] = r[1], out[2] = r[2];
  }
}

// The blend colour drawn toward the mode's neutral colour by the fill, then blended.
template <BlendMode M, bool HDR>
[[gnu::always_inline]] inline void blend_rgb_fill(const float* b, const float* s, float fill, float* out) noexcept {
  using enum BlendMode;
  const float f = clamp01(fill);
  if (f >= 1.0f) {
    blend_rgb<M, HDR>(b, s, out);
    return;
  }
  if constexpr (M == HardMix) {
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = clamp01((b[i] - (1.0f - s[i]) * f) / (1.0f - f));
    out[0] = r[0], out[1] = r[1], out[2] = r[2];
  } else {
    float t[3];
    for (int i = 0; i < 3; ++i) {
      if constexpr (M == ColorDodge || M == LinearDodge || M == Difference) {
        t[i] = s[i] * f;
      } else if constexpr (M == VividLight || M == LinearLight) {
        t[i] = (s[i] - 0.5f) * f + 0.5f;
      } else if constexpr (M == ColorBurn || M == LinearBurn) {
        t[i] = (s[i] - 1.0f) * f + 1.0f;
      } else {
        t[i] = s[i];
      }
    }
    blend_rgb<M, HDR>(b, t, out);
  }
}

// Normal of two colours mixed in CIELAB with weights c / a and x / a.
Rgba lab_normal(const Rgba& dst, const Rgba& src, float c, float x, float a) noexcept;

template <BlendMode M, bool HDR>
[[gnu::always_inline]] inline Rgba composite(const Rgba& d, const Rgba& s, float opacity, bool lab) noexcept {
  const float x = opacity * s[3];
  if (x <= 0.0f) return d;
  const float c = d[3] * (1.0f - x);
  const float a = x + c;
  if (!(a > 0.0f)) return {0, 0, 0, 0};
  if constexpr (M == BlendMode::Normal) {
    if (lab && d[3] > 0.0f) return lab_normal(d, s, c, x, a);
    return {(d[0] * c + s[0] * x) / a, (d[1] * c + s[1] * x) / a, (d[2] * c + s[2] * x) / a, a};
  } else {
    alignas(16) float B[4] = {0, 0, 0, 0};
    blend_rgb<M, HDR>(d.data(), s.data(), B);
    Rgba r;
#if defined(__SSE2__)
    // The same operations in the same order on four lanes: one division for the three channels.
    const __m128 t = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(d.data()), _mm_set1_ps(c)),
                                           _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(s.data()), _mm_set1_ps(1.0f - d[3])),
                                                      _mm_set1_ps(x))),
                                _mm_mul_ps(_mm_mul_ps(_mm_load_ps(B), _mm_set1_ps(d[3])), _mm_set1_ps(x)));
    _mm_storeu_ps(r.data(), _mm_div_ps(t, _mm_set1_ps(a)));
#else
    for (int i = 0; i < 3; ++i) r[i] = (d[i] * c + s[i] * (1.0f - d[3]) * x + B[i] * d[3] * x) / a;
#endif
    r[3] = a;
    return r;
  }
}

inline float srgb_decode(float v) noexcept {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
inline float srgb_encode(float v) noexcept {
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}
inline float to_gamma_space(float v, float inv_gamma) noexcept {
  return std::pow(srgb_decode(k::max_num(v, 0.0f)), inv_gamma);
}
inline float from_gamma_space(float m, float gamma) noexcept {
  return srgb_encode(std::pow(k::max_num(m, 0.0f), gamma));
}

// The two maps of gamma blending, raised afresh for every sample.
struct GammaMaps {
  explicit GammaMaps(float g) noexcept : gamma(g), inv(1.0f / g) {}
  float to(float v) const noexcept { return to_gamma_space(v, inv); }
  float from(float m) const noexcept { return from_gamma_space(m, gamma); }
  float gamma_value() const noexcept { return gamma; }
  float gamma, inv;
};

// The same maps for a run of pixels, each remembering the last value it gave in every slot, keyed
// by the argument's bits. Text and its coverage steps, the colours beneath and the mixes of the two
// take few distinct values, so most samples find their power already raised; what is returned is
// always the map's own value for that argument, so the bits are those of GammaMaps.
class GammaMemo {
 public:
  explicit GammaMemo(float g) noexcept : maps_(g) {
    to_.keys.fill(kUnused);
    from_.keys.fill(kUnused);
  }
  float to(float v) noexcept { return look(to_, v, [&] { return maps_.to(v); }); }
  float gamma_value() const noexcept { return maps_.gamma; }
  float from(float m) noexcept { return look(from_, m, [&] { return maps_.from(m); }); }

 private:
  static constexpr unsigned kBits = 9;
  // A NaN no arithmetic makes: an argument with these bits is never remembered, only computed.
  static constexpr std::uint32_t kUnused = 0xFFFFFFFFu;
  struct Slots {
    std::array<std::uint32_t, std::size_t(1) << kBits> keys;
    std::array<float, std::size_t(1) << kBits> values;
  };
  template <class F>
  static float look(Slots& slots, float v, F&& compute) noexcept {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    if (bits == kUnused) return compute();
    const std::size_t slot = (bits * 0x9E3779B1u) >> (32 - kBits);
    if (slots.keys[slot] == bits) return slots.values[slot];
    const float r = compute();
    slots.keys[slot] = bits;
    slots.values[slot] = r;
    return r;
  }
  GammaMaps maps_;
  Slots to_, from_;
};

template <BlendMode M, bool HDR, class Maps>
[[gnu::always_inline]] inline Rgba composite_gamma(const Rgba& d, const Rgba& s, float opacity, Maps& g) noexcept {
  const float x = opacity * s[3];
  if (x <= 0.0f) return d;
  const float c = d[3] * (1.0f - x);
  const float a = x + c;
  if (!(a > 0.0f)) return {0, 0, 0, 0};
  float B[3];
  blend_rgb<M, HDR>(d.data(), s.data(), B);
  const float wd = c / a, ws = (1.0f - d[3]) * x / a, wb = d[3] * x / a;
  Rgba r;
  for (int i = 0; i < 3; ++i) {
    const float m = wd * g.to(d[i]) + ws * g.to(s[i]) + wb * g.to(B[i]);
    r[i] = g.from(m);
  }
  r[3] = a;
  return r;
}

template <BlendMode M, bool HDR, class Maps>
[[gnu::always_inline]] inline Rgba composite_any_gamma(const Rgba& d, const Rgba& s, float opacity, Maps& g,
                                                       bool lab) noexcept {
  if (g.gamma_value() == 1.0f) return composite<M, HDR>(d, s, opacity, lab);
  return composite_gamma<M, HDR>(d, s, opacity, g);
}

template <BlendMode M, bool HDR, class Maps>
[[gnu::always_inline]] inline Rgba composite_fill(const Rgba& d, const Rgba& s, float opacity, float fill, Maps& g,
                           bool lab) noexcept {
  if (fill < 1.0f && is_fill_sensitive(M)) {
    const float x = opacity * s[3];
    if (x <= 0.0f) return d;
    const float f = clamp01(fill);
    const float kk = (1.0f - d[3]) * f * x;
    const float a = d[3] + kk;
    if (!(a > 0.0f)) return {0, 0, 0, 0};
    float B[3];
    blend_rgb_fill<M, HDR>(d.data(), s.data(), f, B);
    const float wd = d[3] * (1.0f - x) / a, wb = d[3] * x / a, ws = kk / a;
    Rgba r;
    if (g.gamma_value() == 1.0f) {
      for (int i = 0; i < 3; ++i) r[i] = ws * s[i] + wd * d[i] + wb * B[i];
    } else {
      for (int i = 0; i < 3; ++i) {
        const float m = ws * g.to(s[i]) + wd * g.to(d[i]) + wb * g.to(B[i]);
        r[i] = g.from(m);
      }
    }
    r[3] = a;
    return r;
  }
  return composite_any_gamma<M, HDR>(d, s, opacity * clamp01(fill), g, lab);
}

// Calls f(mode constant, hdr constant).
template <class F>
decltype(auto) dispatch(BlendMode mode, bool hdr, F&& f) {
  return k::with_mode(mode, [&](auto m) -> decltype(auto) {
    if (hdr) return f(m, std::true_type{});
    return f(m, std::false_type{});
  });
}

}  // namespace ostrel::compose::psblend::px
