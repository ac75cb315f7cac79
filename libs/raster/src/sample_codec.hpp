#pragma once
// Row kernels of the sample codec: runs of normalized floats quantized into stored samples and runs
// of stored samples decoded, one instantiation per sample type so that the type is chosen once per
// call, outside the row loops. Every kernel gives bit for bit what the scalar rule gives.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ostrel/base/saturating.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/finite.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::raster::detail {

using color::SampleType;

inline constexpr bool HOST_LITTLE_ENDIAN = std::endian::native == std::endian::little;

// The scalar quantization rule: clamp (NaN passes), scale, add 0.5, saturating truncation with NaN
// to 0, cap.
inline std::uint8_t quantize_u8(float v) noexcept {
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  std::uint32_t q = base::saturating_cast<std::uint32_t>(v * 255.0f + 0.5f);
  return static_cast<std::uint8_t>(q < 255u ? q : 255u);
}

inline std::uint16_t quantize_u16(float v) noexcept {
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  std::uint32_t q = base::saturating_cast<std::uint32_t>(v * 65535.0f + 0.5f);
  return static_cast<std::uint16_t>(q < 65535u ? q : 65535u);
}

#if defined(__SSE2__)
// Four values by the same rule. The mask of v >= 0 is false for NaN, which therefore becomes 0 as
// the saturating conversion makes it; after the clamp the scaled value lies in 0.5 .. scale + 0.5,
// where plain truncation is exact and never exceeds the scale.
inline __m128i quantize4(const float* p, __m128 scale) noexcept {
  __m128 v = _mm_loadu_ps(p);
  v = _mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), v);
  v = _mm_min_ps(v, _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), _mm_set1_ps(0.5f)));
}
#endif

inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
  std::uint32_t u;
  std::memcpy(&u, p, 4);
  if constexpr (!HOST_LITTLE_ENDIAN) u = __builtin_bswap32(u);
  return u;
}

inline void store_le32(std::uint8_t* p, std::uint32_t u) noexcept {
  if constexpr (!HOST_LITTLE_ENDIAN) u = __builtin_bswap32(u);
  std::memcpy(p, &u, 4);
}

// Whether any of n stored float samples (little-endian) is a NaN or an infinity. Only reads; built
// per processor (sample_codec.cpp).
bool any_non_finite(const std::uint8_t* in, std::size_t n) noexcept;

// n float samples (little-endian) from `in` to `out` by finite_bits; `in` may be `out`, where only
// the samples replaced are written. At the speed of a copy: a block of samples is tested at once
// and only a block holding a replaced sample goes one by one. Built per processor.
void finite_run(const std::uint8_t* in, std::uint8_t* out, std::size_t n) noexcept;

// 8-bit samples by quantize_u8, built per processor (sample_codec.cpp).
void encode_u8_run(const float* __restrict in, std::uint8_t* __restrict out, std::size_t n) noexcept;

// n samples of type S from `in` into `out` (n × bytes(S) bytes, little-endian).
template <SampleType S>
inline void encode_run(const float* __restrict in, std::uint8_t* __restrict out, std::size_t n) noexcept {
  std::size_t i = 0;
  if constexpr (S == SampleType::U8) {
    encode_u8_run(in, out, n);
  } else if constexpr (S == SampleType::U16) {
#if defined(__SSE2__)
    // SSE2 packs only with signed saturation: shift 0..65535 into the signed range and back.
    const __m128 scale = _mm_set1_ps(65535.0f);
    const __m128i bias32 = _mm_set1_epi32(32768);
    const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; i + 8 <= n; i += 8) {
      __m128i a = _mm_sub_epi32(quantize4(in + i, scale), bias32);
      __m128i b = _mm_sub_epi32(quantize4(in + i + 4, scale), bias32);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_xor_si128(_mm_packs_epi32(a, b), bias16));
    }
#endif
    for (; i < n; ++i) {
      std::uint16_t q = quantize_u16(in[i]);
      out[2 * i] = static_cast<std::uint8_t>(q);
      out[2 * i + 1] = static_cast<std::uint8_t>(q >> 8);
    }
  } else {
    if constexpr (HOST_LITTLE_ENDIAN) {
      finite_run(reinterpret_cast<const std::uint8_t*>(in), out, n);
    } else {
      for (; i < n; ++i) store_le32(out + 4 * i, finite_bits(std::bit_cast<std::uint32_t>(in[i])));
    }
  }
}

// 8-bit samples as normalized floats, bit for bit the true division by 255; built per processor
// (sample_codec.cpp).
void decode_u8_run(const std::uint8_t* __restrict in, float* __restrict out, std::size_t n) noexcept;

// n samples of type S from `in` (little-endian) as normalized floats; true divisions, as
// color::read_sample does them.
template <SampleType S>
inline void decode_run(const std::uint8_t* __restrict in, float* __restrict out, std::size_t n) noexcept {
  std::size_t i = 0;
  if constexpr (S == SampleType::U8) {
    decode_u8_run(in, out, n);
  } else if constexpr (S == SampleType::U16) {
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(65535.0f);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
      _mm_storeu_ps(out + i, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero)), scale));
      _mm_storeu_ps(out + i + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero)), scale));
    }
#endif
    for (; i < n; ++i) {
      std::uint16_t v = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
      out[i] = static_cast<float>(v) / 65535.0f;
    }
  } else {
    if constexpr (HOST_LITTLE_ENDIAN) {
      std::memcpy(out, in, n * 4);
    } else {
      for (; i < n; ++i) {
        std::uint32_t u = static_cast<std::uint32_t>(in[4 * i]) |
                          (static_cast<std::uint32_t>(in[4 * i + 1]) << 8) |
                          (static_cast<std::uint32_t>(in[4 * i + 2]) << 16) |
                          (static_cast<std::uint32_t>(in[4 * i + 3]) << 24);
        out[i] = std::bit_cast<float>(u);
      }
    }
  }
}

template <SampleType S>
using SampleTag = std::integral_constant<SampleType, S>;

// Calls f(SampleTag<S>{}) for the runtime sample type: the one place where a sample type becomes a
// template argument.
template <class F>
inline decltype(auto) with_sample_type(SampleType s, F&& f) {
  switch (s) {
    case SampleType::U8:
      return f(SampleTag<SampleType::U8>{});
    case SampleType::U16:
      return f(SampleTag<SampleType::U16>{});
    case SampleType::F32:
      break;
  }
  return f(SampleTag<SampleType::F32>{});
}

// `count` copies of the `n`-byte pixel at `dst`, by doubling block copies.
inline void repeat_pixel(std::uint8_t* dst, const std::uint8_t* pixel, std::size_t n,
                         std::size_t count) noexcept {
  if (count == 0) return;
  std::memcpy(dst, pixel, n);
  std::size_t done = 1;
  while (done < count) {
    std::size_t c = done < count - done ? done : count - done;
    std::memcpy(dst + done * n, dst, c * n);
    done += c;
  }
}

}  // namespace ostrel::raster::detail
