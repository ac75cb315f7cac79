/*
 * Runs table interpolation and polynomial evaluation on AVX2 vectors, handling whole vectors and
 * leaving the tail to the caller. Two entry points test the processor and report 0 elements done
 * without AVX2; the Lab one has no such test, so its caller must make it. Results are built from
 * separate multiplies and adds rather than fused ones, which would round differently.
 */
#include "lanes.hpp"

#include <immintrin.h>

#include "ostrel/base/cpu.hpp"

namespace ostrel::raw::lanes {
namespace {

// encode of eight values as 32-bit integers.
[[gnu::target("avx2")]] __m256i encode_eight(const float* table, const float* in) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  __m256 x = _mm256_loadu_ps(in);
  // NaN compares unordered with itself, so its mask is zero and the value becomes 0.
  x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
  x = _mm256_blendv_ps(x, zero, _mm256_cmp_ps(x, zero, _CMP_LT_OQ));
  x = _mm256_blendv_ps(x, one, _mm256_cmp_ps(x, one, _CMP_GT_OQ));
  const __m256 s = _mm256_mul_ps(_mm256_sqrt_ps(x), _mm256_set1_ps(4096.0f));
  // The table is spaced by square root: 0.25 gives s = 2048 and reads entries 2048 and 2049. An
  // input of 1 gives 4096 and still loads entry 4097, so the table must hold 4098 floats.
  const __m256i i = _mm256_min_epi32(_mm256_cvttps_epi32(s), _mm256_set1_epi32(4096));
  const __m256 t0 = _mm256_i32gather_ps(table, i, 4), t1 = _mm256_i32gather_ps(table + 1, i, 4);
  const __m256 e =
      _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(s, _mm256_cvtepi32_ps(i)), _mm256_sub_ps(t1, t0)));
  const __m256 rounded = _mm256_min_ps(_mm256_add_ps(e, _mm256_set1_ps(0.5f)), _mm256_set1_ps(65535.0f));
  return _mm256_cvttps_epi32(rounded);
}

[[gnu::target("avx2")]] std::size_t encode_avx2(const float* table, const float* in, std::uint16_t* out,
                                                std::size_t n) {
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i packed = _mm256_packus_epi32(encode_eight(table, in + j), encode_eight(table, in + j + 8));
    // The pack works within 128-bit halves and leaves the quarters as a-low, b-low, a-high,
    // b-high; 0xD8 swaps the middle two back into input order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return j;
}

}  // namespace

std::size_t encode_sixteens(const float* table, const float* in, std::uint16_t* out, std::size_t n) {
  return base::has_avx2() ? encode_avx2(table, in, out, n) : 0;
}

[[gnu::target("avx2")]] std::size_t lab_f_eights(const float* table, float* t, std::size_t lo,
                                                 std::size_t hi) {
  const __m256 zero = _mm256_setzero_ps(), two = _mm256_set1_ps(2.0f), scale = _mm256_set1_ps(8192.0f);
  const __m256i last = _mm256_set1_epi32(16384);
  std::size_t j = lo;
  for (; j + 8 <= hi; j += 8) {
    const __m256 v = _mm256_loadu_ps(t + j);
    const __m256 inside =
        _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, two, _CMP_LT_OQ));
    // One lane outside the range, or a NaN, stops before this group is written. The result is a
    // position counted from the start of t, not from lo.
    if (_mm256_movemask_ps(inside) != 0xFF) break;
    const __m256 s = _mm256_mul_ps(v, scale);
    const __m256i k = _mm256_min_epi32(_mm256_cvttps_epi32(s), last);
    const __m256 t0 = _mm256_i32gather_ps(table, k, 4), t1 = _mm256_i32gather_ps(table + 1, k, 4);
    _mm256_storeu_ps(t + j, _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(t1, t0),
                                                            _mm256_sub_ps(s, _mm256_cvtepi32_ps(k)))));
  }
  return j;
}

[[gnu::target("avx2")]] std::size_t polynomial_avx2(const double* c, std::size_t n, float* v,
                                                    std::size_t count) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(v + i));
    __m256d y = _mm256_set1_pd(c[n - 1]);
    // Horner from the highest coefficient: for {1, 2, 3} y goes 3, 3x + 2, (3x + 2)x + 1. The
    // start reads c[n - 1], so n must not be 0.
    for (std::size_t k = n - 1; k-- > 0;) y = _mm256_add_pd(_mm256_mul_pd(y, x), _mm256_set1_pd(c[k]));
    // NaN fails the greater-than test and so takes the zero.
    const __m256d low = _mm256_blendv_pd(zero, y, _mm256_cmp_pd(y, zero, _CMP_GT_OQ));
    _mm_storeu_ps(v + i, _mm256_cvtpd_ps(_mm256_blendv_pd(one, low, _mm256_cmp_pd(low, one, _CMP_LT_OQ))));
  }
  return i;
}

std::size_t polynomial_fours(const double* c, std::size_t n, float* v, std::size_t count) {
  return base::has_avx2() && n > 0 ? polynomial_avx2(c, n, v, count) : 0;
}

}  // namespace ostrel::raw::lanes
