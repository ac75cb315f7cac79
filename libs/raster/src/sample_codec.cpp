#include "sample_codec.hpp"

#include "ostrel/raster/encode.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// GCC's own wide conversion intrinsics start from an undefined register, which it then warns about.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace ostrel::raster::detail {
namespace {

// Every region write of an 8-bit surface passes through here too. The wide version takes the same
// steps as quantize4, sixteen lanes at once, and narrows with unsigned saturation, which the
// clamped values in 0 .. 255 never meet.
[[gnu::target("default")]] void encode_u8(const float* __restrict in, std::uint8_t* __restrict out,
                                          std::size_t n) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(255.0f);
  for (; i + 16 <= n; i += 16) {
    __m128i lo = _mm_packs_epi32(quantize4(in + i, scale), quantize4(in + i + 4, scale));
    __m128i hi = _mm_packs_epi32(quantize4(in + i + 8, scale), quantize4(in + i + 12, scale));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) out[i] = quantize_u8(in[i]);
}

#if defined(__x86_64__)
// Thirty-two lanes a step; the two packs interleave the 128-bit halves, which the last permute puts
// back in order.
[[gnu::target("avx2")]] void encode_u8(const float* __restrict in, std::uint8_t* __restrict out,
                                       std::size_t n) noexcept {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(255.0f),
               half = _mm256_set1_ps(0.5f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // A lambda would not take the function's target; the steps of quantize4 on eight lanes.
#define OSTREL_QUANTIZE8(p)                                                                                 \
  _mm256_cvttps_epi32(_mm256_add_ps(                                                                        \
      _mm256_mul_ps(                                                                                        \
          _mm256_min_ps(                                                                                    \
              _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(p), zero, _CMP_GE_OQ), _mm256_loadu_ps(p)), one), \
          scale),                                                                                           \
      half))
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i ab = _mm256_packs_epi32(OSTREL_QUANTIZE8(in + i), OSTREL_QUANTIZE8(in + i + 8));
    const __m256i cd = _mm256_packs_epi32(OSTREL_QUANTIZE8(in + i + 16), OSTREL_QUANTIZE8(in + i + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
  }
  for (; i < n; ++i) out[i] = quantize_u8(in[i]);
}
#undef OSTREL_QUANTIZE8

[[gnu::target("avx512f")]] void encode_u8(const float* __restrict in, std::uint8_t* __restrict out,
                                          std::size_t n) noexcept {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), scale = _mm512_set1_ps(255.0f),
               half = _mm512_set1_ps(0.5f);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 v = _mm512_loadu_ps(in + i);
    // Ordered compare: NaN fails it and becomes 0.
    v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, zero, _CMP_GE_OQ), v);
    v = _mm512_min_ps(v, one);
    const __m512i q = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(v, scale), half));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtusepi32_epi8(q));
  }
  for (; i < n; ++i) out[i] = quantize_u8(in[i]);
}
#endif

// Every region read of an 8-bit surface passes through here, and a division per sample is what it
// costs. Where the processor fuses multiply and add, the quotient is taken as q = v·(1/255) and
// corrected once by the exact remainder, q + (v − 255·q)·(1/255): for each of the 256 bytes this is
// the correctly rounded v / 255, so the bits are those of the division.

[[gnu::target("default")]] void decode_u8(const std::uint8_t* __restrict in, float* __restrict out,
                                              std::size_t n) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(255.0f);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i w0 = _mm_unpacklo_epi8(b, zero), w1 = _mm_unpackhi_epi8(b, zero);
    _mm_storeu_ps(out + i, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(w0, zero)), scale));
    _mm_storeu_ps(out + i + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(w0, zero)), scale));
    _mm_storeu_ps(out + i + 8, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(w1, zero)), scale));
    _mm_storeu_ps(out + i + 12, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(w1, zero)), scale));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<float>(in[i]) / 255.0f;
}

#if defined(__x86_64__)
[[gnu::target("avx2,fma")]] void decode_u8(const std::uint8_t* __restrict in, float* __restrict out,
                                                   std::size_t n) noexcept {
  const __m256 inv = _mm256_set1_ps(1.0f / 255.0f), scale = _mm256_set1_ps(255.0f);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i))));
    const __m256 q = _mm256_mul_ps(v, inv);
    _mm256_storeu_ps(out + i, _mm256_fmadd_ps(_mm256_fnmadd_ps(q, scale, v), inv, q));
  }
  for (; i < n; ++i) out[i] = static_cast<float>(in[i]) / 255.0f;
}

[[gnu::target("avx512f")]] void decode_u8(const std::uint8_t* __restrict in, float* __restrict out,
                                                          std::size_t n) noexcept {
  const __m512 inv = _mm512_set1_ps(1.0f / 255.0f), scale = _mm512_set1_ps(255.0f);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 v =
        _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    const __m512 q = _mm512_mul_ps(v, inv);
    _mm512_storeu_ps(out + i, _mm512_fmadd_ps(_mm512_fnmadd_ps(q, scale, v), inv, q));
  }
  for (; i < n; ++i) out[i] = static_cast<float>(in[i]) / 255.0f;
}
#endif

// ---- The float rule ----

// Samples from..to one by one, for the rare block that holds a replaced one.
void finite_block(const std::uint8_t* in, std::uint8_t* out, std::size_t from, std::size_t to, bool copy) noexcept {
  for (std::size_t i = from; i < to; ++i) {
    const std::uint32_t u = load_le32(in + 4 * i);
    const std::uint32_t f = finite_bits(u);
    if (copy || f != u) store_le32(out + 4 * i, f);
  }
}

#if defined(__SSE2__)
// Lanes whose exponent bits are all set: the infinities and the NaNs.
inline __m128i special4(__m128i v) noexcept {
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  return _mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent);
}
#endif

[[gnu::target("default")]] bool any_special(const std::uint8_t* in, std::size_t n) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  if constexpr (HOST_LITTLE_ENDIAN) {
    for (; i + 16 <= n; i += 16) {
      const auto* p = reinterpret_cast<const __m128i*>(in + 4 * i);
      const __m128i s = _mm_or_si128(_mm_or_si128(special4(_mm_loadu_si128(p)), special4(_mm_loadu_si128(p + 1))),
                                     _mm_or_si128(special4(_mm_loadu_si128(p + 2)), special4(_mm_loadu_si128(p + 3))));
      if (_mm_movemask_epi8(s) != 0) return true;
    }
  }
#endif
  for (; i < n; ++i)
    if (finite_bits(load_le32(in + 4 * i)) != load_le32(in + 4 * i)) return true;
  return false;
}

[[gnu::target("default")]] void finite_copy(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
  std::size_t i = 0;
  const bool copy = in != out;
#if defined(__SSE2__)
  if constexpr (HOST_LITTLE_ENDIAN) {
    for (; i + 16 <= n; i += 16) {
      const auto* p = reinterpret_cast<const __m128i*>(in + 4 * i);
      const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2),
                    d = _mm_loadu_si128(p + 3);
      const __m128i s = _mm_or_si128(_mm_or_si128(special4(a), special4(b)), _mm_or_si128(special4(c), special4(d)));
      if (_mm_movemask_epi8(s) != 0) [[unlikely]] {
        finite_block(in, out, i, i + 16, copy);
      } else if (copy) {
        auto* q = reinterpret_cast<__m128i*>(out + 4 * i);
        _mm_storeu_si128(q, a);
        _mm_storeu_si128(q + 1, b);
        _mm_storeu_si128(q + 2, c);
        _mm_storeu_si128(q + 3, d);
      }
    }
  }
#endif
  finite_block(in, out, i, n, copy);
}

#if defined(__x86_64__)
// Thirty-two samples a step, as the portable versions take sixteen. A lambda would not take the
// function's target: the lanes whose exponent bits are all set, as a macro.
#define OSTREL_SPECIAL8(v) _mm256_cmpeq_epi32(_mm256_and_si256((v), exponent), exponent)
[[gnu::target("avx2")]] bool any_special(const std::uint8_t* in, std::size_t n) noexcept {
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const auto* p = reinterpret_cast<const __m256i*>(in + 4 * i);
    const __m256i s =
        _mm256_or_si256(_mm256_or_si256(OSTREL_SPECIAL8(_mm256_loadu_si256(p)), OSTREL_SPECIAL8(_mm256_loadu_si256(p + 1))),
                        _mm256_or_si256(OSTREL_SPECIAL8(_mm256_loadu_si256(p + 2)), OSTREL_SPECIAL8(_mm256_loadu_si256(p + 3))));
    if (!_mm256_testz_si256(s, s)) return true;
  }
  for (; i < n; ++i)
    if (finite_bits(load_le32(in + 4 * i)) != load_le32(in + 4 * i)) return true;
  return false;
}

[[gnu::target("avx2")]] void finite_copy(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept {
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  std::size_t i = 0;
  const bool copy = in != out;
  for (; i + 32 <= n; i += 32) {
    const auto* p = reinterpret_cast<const __m256i*>(in + 4 * i);
    const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1), c = _mm256_loadu_si256(p + 2),
                  d = _mm256_loadu_si256(p + 3);
    const __m256i s = _mm256_or_si256(_mm256_or_si256(OSTREL_SPECIAL8(a), OSTREL_SPECIAL8(b)),
                                      _mm256_or_si256(OSTREL_SPECIAL8(c), OSTREL_SPECIAL8(d)));
    if (!_mm256_testz_si256(s, s)) [[unlikely]] {
      finite_block(in, out, i, i + 32, copy);
    } else if (copy) {
      auto* q = reinterpret_cast<__m256i*>(out + 4 * i);
      _mm256_storeu_si256(q, a);
      _mm256_storeu_si256(q + 1, b);
      _mm256_storeu_si256(q + 2, c);
      _mm256_storeu_si256(q + 3, d);
    }
  }
  finite_block(in, out, i, n, copy);
}
#undef OSTREL_SPECIAL8
#endif

}  // namespace

bool any_non_finite(const std::uint8_t* in, std::size_t n) noexcept { return any_special(in, n); }

void finite_run(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept { finite_copy(in, out, n); }

// The versions are chosen where they are seen together: a caller in another file would reach the
// portable one only.
void decode_u8_run(const std::uint8_t* __restrict in, float* __restrict out, std::size_t n) noexcept {
  decode_u8(in, out, n);
}

void encode_u8_run(const float* __restrict in, std::uint8_t* __restrict out, std::size_t n) noexcept {
  encode_u8(in, out, n);
}

}  // namespace ostrel::raster::detail

namespace ostrel::raster {
void decode_u8_samples(const std::uint8_t* in, float* out, std::size_t n) noexcept { detail::decode_u8_run(in, out, n); }
}  // namespace ostrel::raster
