#pragma once
// The table cores of the buffer loops on processors with AVX2: batches of 64 pixels, eight at a
// time with one pixel per lane. Every lane does the very operations of the lane loops in
// lanes.hpp (IEEE single precision; the functions are built for AVX2 alone, so no fused
// multiply-add can appear), with each comparison and min/max written so that NaN takes the same
// side, so results are bit for bit those of Transform::eval_fast. Samples are gathered into
// planes per batch and scattered back with the extra channels, so one kernel serves every sample
// type and stride.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ostrel/base/cpu.hpp"
#include "ostrel/cms/transform.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define OSTREL_CMS_BATCH 1
#endif

namespace ostrel::cms::detail {

#if defined(OSTREL_CMS_BATCH)

using base::has_avx2;

inline constexpr std::size_t BATCH = 64;

// The tetrahedron of eight cells: its node offsets past the base and its three weights.
struct Tetra8 {
  __m256i c1, c2, c3;
  __m256 w1, w2, w3;
};

// The fraction of the axis each lane names (0, 1 or 2).
__attribute__((target("avx2"), always_inline)) inline __m256 pick(__m256i axis, __m256 r0, __m256 r1, __m256 r2) {
  const __m256 is1 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(axis, _mm256_set1_epi32(1)));
  const __m256 is0 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(axis, _mm256_setzero_si256()));
  return _mm256_blendv_ps(_mm256_blendv_ps(r2, r1, is1), r0, is0);
}

// The axis order of AXIS_ORDER, looked up per lane; steps holds the three element steps.
__attribute__((target("avx2"), always_inline)) inline Tetra8 tetra8(__m256 r0, __m256 r1, __m256 r2, __m256i steps) {
  const __m256i k4 = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(r0, r1, _CMP_GE_OQ)), _mm256_set1_epi32(4));
  const __m256i k2 = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(r1, r2, _CMP_GE_OQ)), _mm256_set1_epi32(2));
  const __m256i k1 = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(r0, r2, _CMP_GE_OQ)), _mm256_set1_epi32(1));
  const __m256i k = _mm256_or_si256(_mm256_or_si256(k4, k2), k1);
  const __m256i first = _mm256_permutevar8x32_epi32(_mm256_setr_epi32(2, 2, 1, 1, 2, 0, 0, 0), k);
  const __m256i second = _mm256_permutevar8x32_epi32(_mm256_setr_epi32(1, 1, 2, 0, 0, 2, 1, 1), k);
  const __m256i third = _mm256_permutevar8x32_epi32(_mm256_setr_epi32(0, 0, 0, 2, 1, 1, 2, 2), k);
  Tetra8 t;
  t.c1 = _mm256_permutevar8x32_epi32(steps, first);
  t.c2 = _mm256_add_epi32(t.c1, _mm256_permutevar8x32_epi32(steps, second));
  t.c3 = _mm256_add_epi32(t.c2, _mm256_permutevar8x32_epi32(steps, third));
  t.w1 = pick(first, r0, r1, r2);
  t.w2 = pick(second, r0, r1, r2);
  t.w3 = pick(third, r0, r1, r2);
  return t;
}

// The first N (3 or 4) values at eight element offsets, as four vectors of eight lanes: two rows per
// 256-bit register, then a 4 × 4 transpose in each half.
struct Rows8 {
  __m256 v[4];
};

// Three-output rows are read through a mask, so the last node never reads past the table.
template <std::size_t N>
__attribute__((target("avx2"), always_inline)) inline __m128 row(const float* p) {
  if constexpr (N == 4) {
    return _mm_loadu_ps(p);
  } else {
    return _mm_maskload_ps(p, _mm_setr_epi32(-1, -1, -1, 0));
  }
}

template <std::size_t N>
__attribute__((target("avx2"), always_inline)) inline Rows8 rows8(const float* d, __m256i offsets) {
  alignas(32) std::int32_t o[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(o), offsets);
  __m256 r[4];
  for (int a = 0; a < 4; ++a) {
    r[a] = _mm256_insertf128_ps(_mm256_castps128_ps256(row<N>(d + o[a])), row<N>(d + o[a + 4]), 1);
  }
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  return {{_mm256_shuffle_ps(t0, t1, 0x44), _mm256_shuffle_ps(t0, t1, 0xEE), _mm256_shuffle_ps(t2, t3, 0x44),
           _mm256_shuffle_ps(t2, t3, 0xEE)}};
}

// N outputs of eight tetrahedral lookups from the base offsets b, as tetra_lanes computes them.
template <std::size_t N>
__attribute__((target("avx2"), always_inline)) inline void tetra8_outputs(const float* d, __m256i b, const Tetra8& t, __m256* v) {
  const Rows8 d0 = rows8<N>(d, b);
  Rows8 d1 = rows8<N>(d, _mm256_add_epi32(b, t.c1));
  for (std::size_t j = 0; j < N; ++j) v[j] = _mm256_add_ps(d0.v[j], _mm256_mul_ps(t.w1, _mm256_sub_ps(d1.v[j], d0.v[j])));
  const Rows8 d2 = rows8<N>(d, _mm256_add_epi32(b, t.c2));
  for (std::size_t j = 0; j < N; ++j) v[j] = _mm256_add_ps(v[j], _mm256_mul_ps(t.w2, _mm256_sub_ps(d2.v[j], d1.v[j])));
  d1 = rows8<N>(d, _mm256_add_epi32(b, t.c3));
  for (std::size_t j = 0; j < N; ++j) v[j] = _mm256_add_ps(v[j], _mm256_mul_ps(t.w3, _mm256_sub_ps(d1.v[j], d2.v[j])));
}

// An output table indexed by the fourth root, as out_tables_lanes.
__attribute__((target("avx2"), always_inline)) inline __m256 out_table8(const float* table, __m256 v) {
  const __m256 zero = _mm256_setzero_ps();
  __m256 x = _mm256_max_ps(zero, v);  // 0 > v ? 0 : v keeps NaN
  x = _mm256_min_ps(_mm256_set1_ps(1.0f), x);
  const __m256 a = _mm256_mul_ps(_mm256_sqrt_ps(_mm256_sqrt_ps(x)), _mm256_set1_ps(4095.0f));
  const __m256 limited = _mm256_min_ps(_mm256_max_ps(a, zero), _mm256_set1_ps(4094.0f));
  const __m256i idx = _mm256_cvttps_epi32(limited);
  const __m256 lo = _mm256_i32gather_ps(table, idx, 4);
  const __m256 hi = _mm256_i32gather_ps(table + 1, idx, 4);
  return _mm256_add_ps(lo, _mm256_mul_ps(_mm256_sub_ps(a, _mm256_cvtepi32_ps(idx)), _mm256_sub_ps(hi, lo)));
}

// A table core of 3 or 4 inputs and 3 or 4 outputs over `pixels` pixels. S and D are sample
// pointers or byte views of T; the table's offsets must fit in 32 bits.
template <std::size_t INPUTS, std::size_t N, bool TABLES, class T, class S, class D>
__attribute__((target("avx2"))) void clut_batch(const Transform& t, S source, std::size_t ss, D destination,
                                                std::size_t ds, std::size_t pixels, std::size_t extras) {
  const Clut& table = std::get<Core::Clut>(t.core.v).table;
  const float* d = table.data().data();
  const float* tables = TABLES ? (*t.out_tables)[0].data() : nullptr;
  __m256 last[INPUTS], top[INPUTS];
  __m256i stride[INPUTS];
  for (std::size_t k = 0; k < INPUTS; ++k) {
    last[k] = _mm256_set1_ps(static_cast<float>(table.grid()[k] - 1));
    top[k] = _mm256_set1_ps(static_cast<float>(table.grid()[k] - 2));
    stride[k] = _mm256_set1_epi32(static_cast<int>(table.strides()[k]));
  }
  const __m256i steps = _mm256_setr_epi32(static_cast<int>(table.strides()[INPUTS - 3]),
                                          static_cast<int>(table.strides()[INPUTS - 2]),
                                          static_cast<int>(table.strides()[INPUTS - 1]), 0, 0, 0, 0, 0);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);

  using Staged = std::conditional_t<std::is_same_v<T, float>, float, std::int32_t>;
  alignas(32) Staged in[INPUTS][BATCH];
  alignas(32) std::conditional_t<std::is_same_v<T, float>, float, std::int32_t> out[N][BATCH];
  for (std::size_t first = 0; first < pixels; first += BATCH) {
    const std::size_t n = pixels - first < BATCH ? pixels - first : BATCH;
    for (std::size_t p = 0; p < BATCH; ++p) {
      for (std::size_t c = 0; c < INPUTS; ++c) {
        in[c][p] = p < n ? static_cast<Staged>(source[(first + p) * ss + c]) : Staged{0};
      }
    }
    for (std::size_t g = 0; g < BATCH; g += 8) {
      if (g >= n) break;
      __m256i base = _mm256_setzero_si256();
      __m256 frac[INPUTS];
      for (std::size_t k = 0; k < INPUTS; ++k) {
        __m256 x;
        if constexpr (std::is_same_v<T, float>) {
          x = _mm256_load_ps(&in[k][g]);
        } else {
          x = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(&in[k][g])));
        }
        if constexpr (std::is_same_v<T, std::uint8_t>) x = _mm256_div_ps(x, _mm256_set1_ps(255.0f));
        if constexpr (std::is_same_v<T, std::uint16_t>) x = _mm256_div_ps(x, _mm256_set1_ps(65535.0f));
        x = _mm256_min_ps(one, _mm256_max_ps(zero, x));  // NaN kept, as cells_lanes
        const __m256 pos = _mm256_mul_ps(x, last[k]);
        __m256 floor = _mm256_blendv_ps(zero, pos, _mm256_cmp_ps(pos, zero, _CMP_GE_OQ));  // NaN to node 0
        floor = _mm256_min_ps(top[k], floor);
        const __m256i idx = _mm256_cvttps_epi32(floor);
        frac[k] = _mm256_sub_ps(pos, _mm256_cvtepi32_ps(idx));
        base = _mm256_add_epi32(base, _mm256_mullo_epi32(idx, stride[k]));
      }
      const Tetra8 tet = tetra8(frac[INPUTS - 3], frac[INPUTS - 2], frac[INPUTS - 1], steps);
      __m256 values[4];
      tetra8_outputs<N>(d, base, tet, values);
      if constexpr (INPUTS == 4) {
        // The second slice along the first input, blended where its fraction is above zero.
        __m256 upper[4];
        tetra8_outputs<N>(d, _mm256_add_epi32(base, stride[0]), tet, upper);
        const __m256 blend = _mm256_cmp_ps(frac[0], zero, _CMP_GT_OQ);
        for (std::size_t j = 0; j < N; ++j) {
          const __m256 mixed = _mm256_add_ps(values[j], _mm256_mul_ps(frac[0], _mm256_sub_ps(upper[j], values[j])));
          values[j] = _mm256_blendv_ps(values[j], mixed, blend);
        }
      }
      for (std::size_t j = 0; j < N; ++j) {
        __m256 v = values[j];
        if constexpr (TABLES) v = out_table8(tables + j * 4096, v);
        if constexpr (std::is_same_v<T, float>) {
          _mm256_store_ps(&out[j][g], v);
        } else {
          constexpr float scale = std::is_same_v<T, std::uint8_t> ? 255.0f : 65535.0f;
          const __m256 q = _mm256_min_ps(_mm256_max_ps(v, zero), one);  // NaN to 0
          const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(q, _mm256_set1_ps(scale)), _mm256_set1_ps(0.5f));
          _mm256_store_si256(reinterpret_cast<__m256i*>(&out[j][g]), _mm256_cvttps_epi32(scaled));
        }
      }
    }
    for (std::size_t p = 0; p < n; ++p) {
      const S s = source + (first + p) * ss;
      const D o = destination + (first + p) * ds;
      for (std::size_t c = 0; c < N; ++c) o[c] = static_cast<T>(out[c][p]);
      for (std::size_t k = 0; k < extras; ++k) o[N + k] = s[INPUTS + k];
    }
  }
}

#endif

}  // namespace ostrel::cms::detail
