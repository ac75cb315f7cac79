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

}  // namespace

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
