// The filter candidates are computed in straight loops over the row so that the compiler can
// vectorise them; this file is built with the vectoriser's dynamic cost model. Where the processor
// has AVX2, a row with a row above has its five sums, and the count of its bytes that repeat the
// pixel before, formed in one pass over 32 bytes at a time and only the chosen filter's bytes are
// written; a row equal to the one above (most rows of a page's margins) is told without filtering
// at all. Both choose as the straight loops do.

#include "png/png_filter.hpp"

#include <algorithm>
#include <cstring>

#include "ostrel/base/cpu.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define OSTREL_PNG_FILTER_AVX2 1
#endif

namespace ostrel::codecs::png {

namespace {

// Whether a row is flat colour: more than half its bytes from `lead` (the first pixel's) on repeat
// the byte a pixel before, of which `repeats` do.
bool flat_row(std::uint64_t repeats, std::uint64_t lead, std::uint64_t n) { return 2 * repeats > n - lead; }

// None's sum as the choice weighs it on a flat row: an eighth, rounded up.
std::uint64_t weighed_none(std::uint64_t sum) { return (sum + 7) / 8; }

// The bytes from `from` on that equal the byte `bpp` before them.
std::uint64_t repeats_from(const std::uint8_t* row, std::uint64_t from, std::uint64_t n, std::uint32_t bpp) {
  std::uint64_t count = 0;
  for (std::uint64_t i = from; i < n; ++i) count += row[i] == row[i - bpp];
  return count;
}

std::uint64_t magnitude(const std::uint8_t* p, std::uint64_t n) {
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int8_t v = static_cast<std::int8_t>(p[i]);
    sum += static_cast<std::uint8_t>(v < 0 ? -v : v);
  }
  return sum;
}

#if defined(OSTREL_PNG_FILTER_AVX2)

using base::has_avx2;

// The Paeth predictor of 32 bytes in unsigned 8-bit lanes. |b - c| and |a - c| fit a byte; |a + b -
// 2c| is their sum when b - c and a - c have the same sign, else their difference; a sum past 255
// saturates, which leaves every comparison with the other two as it was.
[[gnu::target("avx2")]] inline __m256i paeth_of(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = _mm256_or_si256(_mm256_subs_epu8(b, c), _mm256_subs_epu8(c, b));
  const __m256i pb = _mm256_or_si256(_mm256_subs_epu8(a, c), _mm256_subs_epu8(c, a));
  const __m256i b_up = _mm256_cmpeq_epi8(_mm256_max_epu8(b, c), b);  // b >= c
  const __m256i a_up = _mm256_cmpeq_epi8(_mm256_max_epu8(a, c), a);  // a >= c
  const __m256i same = _mm256_cmpeq_epi8(b_up, a_up);
  const __m256i apart = _mm256_sub_epi8(_mm256_max_epu8(pa, pb), _mm256_min_epu8(pa, pb));
  const __m256i pc = _mm256_blendv_epi8(apart, _mm256_adds_epu8(pa, pb), same);
  const __m256i pa_le_pb = _mm256_cmpeq_epi8(_mm256_min_epu8(pa, pb), pa);
  const __m256i pa_le_pc = _mm256_cmpeq_epi8(_mm256_min_epu8(pa, pc), pa);
  const __m256i pb_le_pc = _mm256_cmpeq_epi8(_mm256_min_epu8(pb, pc), pb);
  const __m256i b_or_c = _mm256_blendv_epi8(c, b, pb_le_pc);
  return _mm256_blendv_epi8(b_or_c, a, _mm256_and_si256(pa_le_pb, pa_le_pc));
}

// The floor of the mean of two bytes (avg rounds up).
[[gnu::target("avx2")]] inline __m256i floor_mean(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

[[gnu::target("avx2")]] inline __m256i magnitudes(__m256i v, __m256i acc) {
  return _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_abs_epi8(v), _mm256_setzero_si256()));
}

[[gnu::target("avx2")]] inline std::uint64_t total(__m256i acc) {
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

[[gnu::target("avx2")]] inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The byte of one filter at i (i >= bpp) with the row above.
inline std::uint8_t filtered_byte(std::uint8_t f, const std::uint8_t* row, const std::uint8_t* prev, std::uint64_t i,
                                  std::uint32_t bpp) {
  const int x = row[i], a = row[i - bpp], b = prev[i], c = prev[i - bpp];
  switch (f) {
    case 0: return static_cast<std::uint8_t>(x);
    case 1: return static_cast<std::uint8_t>(x - a);
    case 2: return static_cast<std::uint8_t>(x - b);
    case 3: return static_cast<std::uint8_t>(x - ((a + b) >> 1));
    default: {
      const int pa0 = b - c, pb0 = a - c;
      const int pa = pa0 < 0 ? -pa0 : pa0, pb = pb0 < 0 ? -pb0 : pb0;
      const int pc0 = pa0 + pb0;
      const int pc = pc0 < 0 ? -pc0 : pc0;
      return static_cast<std::uint8_t>(x - ((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)));
    }
  }
}

inline std::uint8_t lead_byte(std::uint8_t f, const std::uint8_t* row, const std::uint8_t* prev, std::uint64_t i) {
  // Left of the first pixel is 0: Sub is None, Average halves the byte above, Paeth predicts it.
  switch (f) {
    case 0:
    case 1: return row[i];
    case 2:
    case 4: return static_cast<std::uint8_t>(row[i] - prev[i]);
    default: return static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
  }
}

inline unsigned magnitude_of(std::uint8_t v) {
  const std::int8_t s = static_cast<std::int8_t>(v);
  return static_cast<std::uint8_t>(s < 0 ? -s : s);
}

[[gnu::target("avx2")]] void filter_row_avx2(const std::uint8_t* row, const std::uint8_t* prev, std::uint64_t n,
                                             std::uint32_t bpp, std::uint8_t* out) {
  if (std::memcmp(row, prev, n) == 0) {
    // Up leaves nothing, and only an all-zero row lets an earlier filter tie with it (None's
    // weighed sum is rounded up, so that it is zero only where its bytes are).
    const bool zero = row[0] == 0 && std::memcmp(row, row + 1, n - 1) == 0;
    out[0] = zero ? 0 : 2;
    std::memset(out + 1, 0, n);
    return;
  }
  const std::uint64_t lead = bpp < n ? bpp : n;
  std::uint64_t sums[5] = {};
  for (std::uint64_t i = 0; i < lead; ++i)
    for (std::uint8_t f = 0; f < 5; ++f) sums[f] += magnitude_of(lead_byte(f, row, prev, i));
  std::uint64_t i = lead;
  __m256i none = _mm256_setzero_si256(), sub = none, up = none, avg = none, paeth = none, same = none;
  while (i + 32 <= n) {
    // Bytes equal to the pixel before are counted in byte lanes (a compare gives -1), which hold
    // 255 of them, then summed.
    __m256i equal = _mm256_setzero_si256();
    for (const std::uint64_t stop = std::min<std::uint64_t>(n, i + 255 * 32); i + 32 <= stop; i += 32) {
      const __m256i x = load(row + i), a = load(row + i - bpp), b = load(prev + i), c = load(prev + i - bpp);
      none = magnitudes(x, none);
      sub = magnitudes(_mm256_sub_epi8(x, a), sub);
      up = magnitudes(_mm256_sub_epi8(x, b), up);
      avg = magnitudes(_mm256_sub_epi8(x, floor_mean(a, b)), avg);
      paeth = magnitudes(_mm256_sub_epi8(x, paeth_of(a, b, c)), paeth);
      equal = _mm256_sub_epi8(equal, _mm256_cmpeq_epi8(x, a));
    }
    same = _mm256_add_epi64(same, _mm256_sad_epu8(equal, _mm256_setzero_si256()));
  }
  sums[0] += total(none), sums[1] += total(sub), sums[2] += total(up), sums[3] += total(avg), sums[4] += total(paeth);
  const bool flat = flat_row(total(same) + repeats_from(row, i, n, bpp), lead, n);
  for (; i < n; ++i)
    for (std::uint8_t f = 0; f < 5; ++f) sums[f] += magnitude_of(filtered_byte(f, row, prev, i, bpp));
  if (flat) sums[0] = weighed_none(sums[0]);
  std::uint8_t best = 0;
  for (std::uint8_t f = 1; f < 5; ++f)
    if (sums[f] < sums[best]) best = f;

  out[0] = best;
  std::uint8_t* o = out + 1;
  for (std::uint64_t k = 0; k < lead; ++k) o[k] = lead_byte(best, row, prev, k);
  std::uint64_t k = lead;
  for (; k + 32 <= n; k += 32) {
    const __m256i x = load(row + k);
    __m256i v;
    switch (best) {
      case 0: v = x; break;
      case 1: v = _mm256_sub_epi8(x, load(row + k - bpp)); break;
      case 2: v = _mm256_sub_epi8(x, load(prev + k)); break;
      case 3: v = _mm256_sub_epi8(x, floor_mean(load(row + k - bpp), load(prev + k))); break;
      default: v = _mm256_sub_epi8(x, paeth_of(load(row + k - bpp), load(prev + k), load(prev + k - bpp))); break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + k), v);
  }
  for (; k < n; ++k) o[k] = filtered_byte(best, row, prev, k, bpp);
}

#endif

}  // namespace

RowFilter::RowFilter(std::uint64_t row_bytes) : scratch_(4 * row_bytes) {}

void RowFilter::filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::uint64_t n, std::uint32_t bpp,
                           std::uint8_t* out) {
#if defined(OSTREL_PNG_FILTER_AVX2)
  if (prev && n > 0 && has_avx2()) {
    filter_row_avx2(row, prev, n, bpp, out);
    return;
  }
#endif
  std::uint8_t* sub = scratch_.data();
  std::uint8_t* up = sub + n;
  std::uint8_t* avg = up + n;
  std::uint8_t* paeth = avg + n;
  const std::uint64_t lead = bpp < n ? bpp : n;
  for (std::uint64_t i = 0; i < lead; ++i) sub[i] = row[i];
  for (std::uint64_t i = lead; i < n; ++i) sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
  if (prev) {
    for (std::uint64_t i = 0; i < n; ++i) up[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    for (std::uint64_t i = 0; i < lead; ++i) avg[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
    for (std::uint64_t i = lead; i < n; ++i)
      avg[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
    for (std::uint64_t i = 0; i < lead; ++i) paeth[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    for (std::uint64_t i = lead; i < n; ++i) {
      const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
      const int pa0 = b - c, pb0 = a - c;
      const int pa = pa0 < 0 ? -pa0 : pa0;
      const int pb = pb0 < 0 ? -pb0 : pb0;
      const int pc0 = pa0 + pb0;
      const int pc = pc0 < 0 ? -pc0 : pc0;
      const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      paeth[i] = static_cast<std::uint8_t>(row[i] - pred);
    }
  } else {
    // Without a row above, Up is None, Average halves the left byte and Paeth is Sub.
    std::memcpy(up, row, n);
    for (std::uint64_t i = 0; i < lead; ++i) avg[i] = row[i];
    for (std::uint64_t i = lead; i < n; ++i) avg[i] = static_cast<std::uint8_t>(row[i] - (row[i - bpp] >> 1));
    std::memcpy(paeth, sub, n);
  }
  const std::uint8_t* candidates[5] = {row, sub, up, avg, paeth};
  std::uint8_t best = 0;
  std::uint64_t best_sum = magnitude(row, n);
  if (flat_row(repeats_from(row, lead, n, bpp), lead, n)) best_sum = weighed_none(best_sum);
  for (std::uint8_t f = 1; f < 5; ++f) {
    const std::uint64_t s = magnitude(candidates[f], n);
    if (s < best_sum) best_sum = s, best = f;
  }
  out[0] = best;
  std::memcpy(out + 1, candidates[best], n);
}

}  // namespace ostrel::codecs::png
