#include "sample_codec.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ostrel::raster::detail {
namespace {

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

// GCC's own conversion intrinsics start from an undefined register, which it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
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
#pragma GCC diagnostic pop
#endif

}  // namespace

// The versions are chosen where they are seen together: a caller in another file would reach the
// portable one only.
void decode_u8_run(const std::uint8_t* __restrict in, float* __restrict out, std::size_t n) noexcept {
  decode_u8(in, out, n);
}

}  // namespace ostrel::raster::detail
