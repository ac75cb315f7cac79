/*
 * Blends a run of source pixels into a destination run, four at a time with SSE2 and one at a time
 * for the remainder. blend_rows picks a kernel by mode; the kernel turns four pixels into one
 * vector per channel, works out all lanes without branching, and uses masks to keep or clear
 * single lanes before it stores them. The order of operations decides the rounding, so regrouping
 * a formula here can break the bit-for-bit match with the scalar path. Without SSE2 every mode is
 * declined.
 */
#include "blend_simd.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "blend_px.hpp"

namespace ostrel::compose::psblend::simd {

using color::blend::BlendMode;

#if defined(__SSE2__)

namespace {

// Lane i of each vector belongs to pixel i. Between load and transpose the members hold whole
// pixels instead, so q.r is then all of pixel 0.
struct Quad {
  __m128 r, g, b, a;
};

// Four straight RGBA pixels to one vector per channel, and back.
inline Quad load4(const Rgba* p) noexcept {
  Quad q{_mm_loadu_ps(p[0].data()), _mm_loadu_ps(p[1].data()), _mm_loadu_ps(p[2].data()),
         _mm_loadu_ps(p[3].data())};
  _MM_TRANSPOSE4_PS(q.r, q.g, q.b, q.a);
  return q;
}

inline void store4(Rgba* p, Quad q) noexcept {
  _MM_TRANSPOSE4_PS(q.r, q.g, q.b, q.a);
  _mm_storeu_ps(p[0].data(), q.r);
  _mm_storeu_ps(p[1].data(), q.g);
  _mm_storeu_ps(p[2].data(), q.b);
  _mm_storeu_ps(p[3].data(), q.a);
}

inline __m128 select(__m128 mask, __m128 yes, __m128 no) noexcept {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// The separable formulas of the colour library, lane by lane.
template <BlendMode M>
inline __m128 channel(__m128 b, __m128 s) noexcept {
  const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), half = _mm_set1_ps(0.5f);
  if constexpr (M == BlendMode::Multiply) {
    return _mm_mul_ps(b, s);
  } else if constexpr (M == BlendMode::Screen) {
    return _mm_sub_ps(_mm_add_ps(b, s), _mm_mul_ps(b, s));
  } else if constexpr (M == BlendMode::Overlay) {
    // Both halves are worked out for all lanes and the mask picks one, with b = 0.5 going to the
    // low half. For b = 0.75 and s = 0.5, t is 0.5 and high is 0.5 + 0.5 - 0.25 = 0.75.
    const __m128 low = _mm_mul_ps(b, _mm_mul_ps(two, s));
    const __m128 t = _mm_sub_ps(_mm_mul_ps(two, b), one);
    const __m128 high = _mm_sub_ps(_mm_add_ps(s, t), _mm_mul_ps(s, t));
    return select(_mm_cmple_ps(b, half), low, high);
  } else {
    static_assert(M == BlendMode::HardLight);
    const __m128 low = _mm_mul_ps(_mm_mul_ps(two, b), s);
    const __m128 t = _mm_sub_ps(_mm_mul_ps(two, s), one);
    const __m128 high = _mm_sub_ps(_mm_add_ps(b, t), _mm_mul_ps(b, t));
    return select(_mm_cmple_ps(s, half), low, high);
  }
}

void normal_rows(Rgba* d, const Rgba* s, std::size_t n, float opacity) noexcept {
  const __m128 op = _mm_set1_ps(opacity), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Quad src = load4(s + i);
    const __m128 e = _mm_mul_ps(op, src.a);
    // The negated compares are true for NaN, so a pixel with NaN alpha or NaN coverage is skipped
    // like an empty one.
    const __m128 skip = _mm_or_ps(_mm_cmpngt_ps(src.a, zero), _mm_cmpngt_ps(e, zero));
    if (_mm_movemask_ps(skip) == 0xF) continue;
    const Quad dst = load4(d + i);
    const __m128 g = _mm_mul_ps(_mm_sub_ps(one, e), dst.a);
    const __m128 a = _mm_add_ps(e, g);
    // Lanes whose coverage came out empty become transparent black; skipped lanes keep dst.
    const __m128 live = _mm_cmpgt_ps(a, zero);
    const auto mix = [&](__m128 sc, __m128 dc) {
      // With e = 0.5 over an opaque pixel, g is 0.5 and a is 1, so the result is the plain
      // average. A lane with a = 0 divides by zero here, and the masks below discard its value.
      const __m128 v = _mm_div_ps(_mm_add_ps(_mm_mul_ps(sc, e), _mm_mul_ps(dc, g)), a);
      return select(skip, dc, _mm_and_ps(live, v));
    };
    store4(d + i, Quad{mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b),
                       select(skip, dst.a, _mm_and_ps(live, a))});
  }
  for (; i < n; ++i) {
    const float e = opacity * s[i][3];
    if (!(s[i][3] > 0.0f) || !(e > 0.0f)) continue;
    const float g = (1.0f - e) * d[i][3];
    const float a = e + g;
    if (!(a > 0.0f)) {
      d[i] = {0, 0, 0, 0};
      continue;
    }
    for (int c = 0; c < 3; ++c) d[i][c] = (s[i][c] * e + d[i][c] * g) / a;
    d[i][3] = a;
  }
}

template <BlendMode M>
void separable_rows(Rgba* d, const Rgba* s, std::size_t n, float opacity) noexcept {
  const __m128 op = _mm_set1_ps(opacity), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Quad src = load4(s + i);
    const __m128 x = _mm_mul_ps(op, src.a);
    // Unlike the second compare in normal_rows, cmple is false for NaN: a lane with positive alpha
    // but NaN x is not skipped, its a is NaN, and the live mask turns it into transparent black.
    const __m128 skip = _mm_or_ps(_mm_cmpngt_ps(src.a, zero), _mm_cmple_ps(x, zero));
    if (_mm_movemask_ps(skip) == 0xF) continue;
    const Quad dst = load4(d + i);
    const __m128 c = _mm_mul_ps(dst.a, _mm_sub_ps(one, x));
    const __m128 a = _mm_add_ps(x, c);
    const __m128 live = _mm_cmpgt_ps(a, zero);
    const __m128 uncovered = _mm_sub_ps(one, dst.a);
    // Takes the destination first, the other way round from mix in normal_rows; both arguments are
    // plain vectors, so a swap would still compile.
    const auto mix = [&](__m128 dc, __m128 sc) {
      const __m128 blended = channel<M>(dc, sc);
      // The source counts unblended where the destination is uncovered and blended where it is
      // covered. For Multiply with both colours 0.5, destination alpha 0.5 and x = 1, t is 0 +
      // 0.25 + 0.125 = 0.375 and a is 1.
      const __m128 t = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dc, c), _mm_mul_ps(_mm_mul_ps(sc, uncovered), x)),
                                  _mm_mul_ps(_mm_mul_ps(blended, dst.a), x));
      return select(skip, dc, _mm_and_ps(live, _mm_div_ps(t, a)));
    };
    store4(d + i, Quad{mix(dst.r, src.r), mix(dst.g, src.g), mix(dst.b, src.b),
                       select(skip, dst.a, _mm_and_ps(live, a))});
  }
  for (; i < n; ++i) {
    if (!(s[i][3] > 0.0f)) continue;
    d[i] = px::composite<M, false>(d[i], s[i], opacity, false);
  }
}

}  // namespace

bool blend_rows(std::span<Rgba> dst, std::span<const Rgba> src, BlendMode mode, float opacity) {
  // Extra pixels of the longer span are left alone.
  const std::size_t n = dst.size() < src.size() ? dst.size() : src.size();
  switch (mode) {
    case BlendMode::Normal:
      normal_rows(dst.data(), src.data(), n, opacity);
      return true;
    case BlendMode::Multiply:
      separable_rows<BlendMode::Multiply>(dst.data(), src.data(), n, opacity);
      return true;
    case BlendMode::Screen:
      separable_rows<BlendMode::Screen>(dst.data(), src.data(), n, opacity);
      return true;
    case BlendMode::Overlay:
      separable_rows<BlendMode::Overlay>(dst.data(), src.data(), n, opacity);
      return true;
    case BlendMode::HardLight:
      separable_rows<BlendMode::HardLight>(dst.data(), src.data(), n, opacity);
      return true;
    default:
      return false;
  }
}

#else

bool blend_rows(std::span<Rgba>, std::span<const Rgba>, BlendMode, float) {
  return false;
}

#endif

}  // namespace ostrel::compose::psblend::simd
