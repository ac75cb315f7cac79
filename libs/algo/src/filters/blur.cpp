#include "ostrel/algo/filters/blur.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "correlate.hpp"
#include "ostrel/algo/filters/params.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/encode.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo::blur {
namespace {

using detail::scratch;

constexpr float kExactLimit = 4.0f;
// The box road's column strips: as wide as this many bytes of a strip's rows allow.
constexpr std::uint64_t kStripBytes = 1ull << 28;
std::atomic<std::uint64_t> strip_bytes{kStripBytes};

// The window's samples over rect into dst, zeros outside the window.
void copy_window(const image::Image& image, const geom::Rect& rect, float* dst) {
  const std::size_t c = image.channels, w = rect.width();
  const geom::Rect common = rect.intersect(image.rect);
  const bool ok = image.consistent() && !common.is_empty();
  for (std::int64_t y = rect.y0; y < rect.y1; ++y) {
    float* row = dst + static_cast<std::size_t>(y - rect.y0) * w * c;
    if (!ok || y < common.y0 || y >= common.y1) {
      std::fill_n(row, w * c, 0.0f);
      continue;
    }
    const std::size_t left = static_cast<std::size_t>(common.x0 - rect.x0) * c;
    const std::size_t mid = common.width() * c;
    std::fill_n(row, left, 0.0f);
    std::copy_n(image.pixel(common.x0, static_cast<std::int32_t>(y)), mid, row + left);
    std::fill_n(row + left + mid, w * c - left - mid, 0.0f);
  }
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The scale of a box of width w: 1 / w, or where w times that rounds below 1 (widths such as 41, 47
// or 55) the nearest float above it that does not, so that a box of ones, which sums to exactly w,
// never gives less than 1: an opaque picture comes out of every pass with an alpha of at least 1,
// which cap_alpha then takes to 1.
float box_scale(std::size_t w) {
  const float width = static_cast<float>(w);
  float inv = 1.0f / width;
  while (width * inv < 1.0f) inv = std::nextafter(inv, 1.0f);
  return inv;
}

// The unpremultiplied pixels' alphas held to at most 1.
void cap_alpha(float* p, std::size_t n, std::size_t c) {
  for (std::size_t i = c - 1; i < n; i += c) p[i] = std::min(p[i], 1.0f);
}

// A running box over pixels of C samples; C = 0 takes the count at run time and keeps the sums in
// `sums`.
template <std::size_t C>
void box_pass_fixed(const float* src, std::size_t src_px, float* dst, std::size_t dst_px, std::size_t c,
                    std::uint32_t r, float* sums) {
  const std::size_t n = C ? C : c;
  const std::size_t w = 2 * static_cast<std::size_t>(r) + 1;
  const float inv = box_scale(w);
  float local[C ? C : 1];
  float* sum = C ? local : sums;
  for (std::size_t k = 0; k < n; ++k) sum[k] = 0;
  const std::size_t first = std::min(w, src_px);
  for (std::size_t p = 0; p < first; ++p) {
    for (std::size_t k = 0; k < n; ++k) sum[k] += src[p * n + k];
  }
  for (std::size_t j = 0; j < dst_px; ++j) {
    float* d = dst + j * n;
    for (std::size_t k = 0; k < n; ++k) d[k] = sum[k] * inv;
    if (j < src_px && j + w < src_px) {
      const float* add = src + (j + w) * n;
      const float* sub = src + j * n;
      for (std::size_t k = 0; k < n; ++k) sum[k] += add[k] - sub[k];
    }
  }
}

void run_box_pass(const float* src, std::size_t src_px, float* dst, std::size_t dst_px, std::size_t c,
                  std::uint32_t r, std::vector<float>& scratch_sums) {
  switch (c) {
    case 1: return box_pass_fixed<1>(src, src_px, dst, dst_px, c, r, nullptr);
    case 2: return box_pass_fixed<2>(src, src_px, dst, dst_px, c, r, nullptr);
    case 3: return box_pass_fixed<3>(src, src_px, dst, dst_px, c, r, nullptr);
    case 4: return box_pass_fixed<4>(src, src_px, dst, dst_px, c, r, nullptr);
    case 5: return box_pass_fixed<5>(src, src_px, dst, dst_px, c, r, nullptr);
    default:
      if (scratch_sums.size() < c) scratch_sums.resize(c);
      return box_pass_fixed<0>(src, src_px, dst, dst_px, c, r, scratch_sums.data());
  }
}

// Applies the passes in order to `n` pixels of `c` samples held in `a`; each pass shortens the run by
// 2r. The result lands in `out` (out_px pixels), the intermediate runs alternate between a and b.
void apply_passes(std::vector<float>& a, std::vector<float>& b, std::size_t n, std::size_t c,
                  std::span<const std::uint32_t> radii, float* out, std::size_t out_px, std::vector<float>& sums) {
  std::vector<float>* cur = &a;
  std::vector<float>* nxt = &b;
  std::size_t len = n;
  for (std::size_t i = 0; i < radii.size(); ++i) {
    const std::size_t shrink = 2 * static_cast<std::size_t>(radii[i]);
    const std::size_t next_len = len > shrink ? len - shrink : 0;
    if (i + 1 == radii.size()) {
      run_box_pass(cur->data(), len, out, out_px, c, radii[i], sums);
      return;
    }
    if (nxt->size() < next_len * c) nxt->resize(next_len * c);
    run_box_pass(cur->data(), len, nxt->data(), next_len, c, radii[i], sums);
    std::swap(cur, nxt);
    len = next_len;
  }
  // No passes: the run itself, cut to the output.
  std::copy_n(cur->data(), std::min(len, out_px) * c, out);
}

using Vec4 = float __attribute__((vector_size(16)));
using Vec8 = float __attribute__((vector_size(32)));
using Vec16 = float __attribute__((vector_size(64)));

// Per vector type: its lane count, its form for unaligned access, and the integer vector that
// indexes its lanes.
template <class V>
struct Lanes;
template <>
struct Lanes<Vec4> {
  using Unaligned = float __attribute__((vector_size(16), aligned(4), may_alias));
  using Index = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct Lanes<Vec8> {
  using Unaligned = float __attribute__((vector_size(32), aligned(4), may_alias));
  using Index = std::int32_t __attribute__((vector_size(32)));
};
template <>
struct Lanes<Vec16> {
  using Unaligned = float __attribute__((vector_size(64), aligned(4), may_alias));
  using Index = std::int32_t __attribute__((vector_size(64)));
};
template <class V>
constexpr std::size_t kLanes = sizeof(V) / sizeof(float);

// Loads and stores are expressions rather than functions: a function taking or returning a vector
// wider than the baseline's would have its calling convention change between the builds.
#define OSTREL_LOAD(V, p) (*reinterpret_cast<const typename Lanes<V>::Unaligned*>(p))
#define OSTREL_STORE(V, p, v) (*reinterpret_cast<typename Lanes<V>::Unaligned*>(p) = (v))

// Every output sample is 0 + k[0]·x0 + k[1]·x1 + … summed tap by tap in that order, whatever the
// vector width, the step or the number of outputs computed together, so a sample never depends on
// where its row or tile starts. The bodies below are written once and built per target; the
// accumulators are arrays that full unrolling turns into registers.

// A row: out[i] from src[i], src[i + stride], …; A vectors of outputs per step, so the taps are
// read once per A vectors and the A sums run side by side.
template <class V, std::size_t A>
[[gnu::always_inline]] inline std::size_t row_steps(const float* src, std::size_t stride, const float* k,
                                                    std::size_t taps, float* out, std::size_t n, std::size_t i) {
  constexpr std::size_t L = kLanes<V>;
  for (; i + A * L <= n; i += A * L) {
    const float* s = src + i;
    const V k0 = V{} + k[0];
    V acc[A];
#pragma GCC unroll 16
    for (std::size_t a = 0; a < A; ++a) acc[a] = V{} + k0 * OSTREL_LOAD(V, s + a * L);
    for (std::size_t t = 1; t < taps; ++t) {
      s += stride;
      const V kt = V{} + k[t];
#pragma GCC unroll 16
      for (std::size_t a = 0; a < A; ++a) acc[a] += kt * OSTREL_LOAD(V, s + a * L);
    }
#pragma GCC unroll 16
    for (std::size_t a = 0; a < A; ++a) OSTREL_STORE(V, out + i + a * L, acc[a]);
  }
  return i;
}

template <class V, std::size_t A>
[[gnu::always_inline]] inline void row_body(const float* src, std::size_t stride, const float* k, std::size_t taps,
                                            float* out, std::size_t n) {
  std::size_t i = row_steps<V, A>(src, stride, k, taps, out, n, 0);
  i = row_steps<V, 1>(src, stride, k, taps, out, n, i);
  for (; i < n; ++i) {
    const float* s = src + i;
    float a = 0.0f + k[0] * s[0];
    for (std::size_t t = 1; t < taps; ++t) a += k[t] * s[t * stride];
    out[i] = a;
  }
}

// R rows: out[r][i] from rows[r][i], rows[r + 1][i], …. Each input row is loaded once per step and
// handed down the R sums that use it, instead of once per output row.
template <class V, std::size_t R>
[[gnu::always_inline]] inline void rows_body(const float* const* rows, const float* k, std::size_t taps,
                                             float* const* out, std::size_t n) {
  constexpr std::size_t L = kLanes<V>;
  std::size_t i = 0;
  for (; i + L <= n; i += L) {
    const V k0 = V{} + k[0];
    V d[R], acc[R];
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) {
      d[r] = OSTREL_LOAD(V, rows[r] + i);
      acc[r] = V{} + k0 * d[r];
    }
    for (std::size_t t = 1; t < taps; ++t) {
#pragma GCC unroll 16
      for (std::size_t r = 0; r + 1 < R; ++r) d[r] = d[r + 1];
      d[R - 1] = OSTREL_LOAD(V, rows[t + R - 1] + i);
      const V kt = V{} + k[t];
#pragma GCC unroll 16
      for (std::size_t r = 0; r < R; ++r) acc[r] += kt * d[r];
    }
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) OSTREL_STORE(V, out[r] + i, acc[r]);
  }
  for (; i < n; ++i) {
    for (std::size_t r = 0; r < R; ++r) {
      float a = 0.0f + k[0] * rows[r][i];
      for (std::size_t t = 1; t < taps; ++t) a += k[t] * rows[r + t][i];
      out[r][i] = a;
    }
  }
}

// Output rows the column pass makes together.
constexpr std::size_t kBlockRows = 8;
// Taps of the longest exact kernel the opaque row road takes (σ 4 has 25).
constexpr std::size_t kMaxTaps = 64;

// Picked at load time by the processor's widest vectors; the portable build is plain SSE2 on x86-64
// and whatever the compiler makes of four-lane vectors elsewhere.
[[gnu::target("default")]] void correlate_row(const float* src, std::size_t stride, const float* k, std::size_t taps,
                                              float* out, std::size_t n) {
  row_body<Vec4, 8>(src, stride, k, taps, out, n);
}
[[gnu::target("avx2")]] void correlate_row(const float* src, std::size_t stride, const float* k, std::size_t taps,
                                           float* out, std::size_t n) {
  row_body<Vec8, 8>(src, stride, k, taps, out, n);
}
[[gnu::target("avx512f")]] void correlate_row(const float* src, std::size_t stride, const float* k, std::size_t taps,
                                              float* out, std::size_t n) {
  row_body<Vec16, 8>(src, stride, k, taps, out, n);
}

// `count` rows, at most kBlockRows, output r reading rows[r .. r + taps - 1]. Sixteen registers
// hold four rows' sums and inputs, thirty-two hold eight.
[[gnu::target("default")]] void correlate_rows(const float* const* rows, const float* k, std::size_t taps,
                                               float* const* out, std::size_t n, std::size_t count) {
  if (count == kBlockRows) {
    rows_body<Vec4, 4>(rows, k, taps, out, n);
    rows_body<Vec4, 4>(rows + 4, k, taps, out + 4, n);
    return;
  }
  for (std::size_t r = 0; r < count; ++r) rows_body<Vec4, 1>(rows + r, k, taps, out + r, n);
}
[[gnu::target("avx2")]] void correlate_rows(const float* const* rows, const float* k, std::size_t taps,
                                            float* const* out, std::size_t n, std::size_t count) {
  if (count == kBlockRows) {
    rows_body<Vec8, 4>(rows, k, taps, out, n);
    rows_body<Vec8, 4>(rows + 4, k, taps, out + 4, n);
    return;
  }
  for (std::size_t r = 0; r < count; ++r) rows_body<Vec8, 1>(rows + r, k, taps, out + r, n);
}
[[gnu::target("avx512f")]] void correlate_rows(const float* const* rows, const float* k, std::size_t taps,
                                               float* const* out, std::size_t n, std::size_t count) {
  if (count == kBlockRows) {
    rows_body<Vec16, 8>(rows, k, taps, out, n);
    return;
  }
  for (std::size_t r = 0; r < count; ++r) rows_body<Vec16, 1>(rows + r, k, taps, out + r, n);
}

// premultiply and unpremultiply of detail for four-sample pixels, whole pixels to a vector: the
// same products and quotients, with the division (the costly part of a small blur) done a vector at
// a time.
// Lane l of a vector of whole pixels reads its pixel's alpha from lane l | 3.
#define OSTREL_ALPHA_LANES(V, lanes, alpha)                                          \
  typename Lanes<V>::Index lanes, alpha;                                             \
  for (std::size_t l = 0; l < kLanes<V>; ++l) {                                      \
    lanes[l] = static_cast<std::int32_t>(l | 3);                                     \
    alpha[l] = (l & 3) == 3 ? -1 : 0;                                                \
  }

// The lanes of v that `lanes` names. clang has no shuffle by a run-time mask; its builds (the fuzzers)
// pick the lanes one by one. No vector goes by value: this one body serves the SSE, AVX and AVX-512
// rows, whose calling conventions for vectors differ.
template <class V, class I>
[[gnu::always_inline]] inline void pick_lanes(const V& v, const I& lanes, V& out) {
#if defined(__clang__)
  for (std::size_t l = 0; l < kLanes<V>; ++l) out[l] = v[lanes[l]];
#else
  out = __builtin_shuffle(v, lanes);
#endif
}

// `in` may be `out`.
template <class V>
[[gnu::always_inline]] inline void premultiply4_body(const float* in, float* out, std::size_t n) {
  OSTREL_ALPHA_LANES(V, lanes, alpha)
  std::size_t i = 0;
  for (; i + kLanes<V> <= n; i += kLanes<V>) {
    const V v = OSTREL_LOAD(V, in + i);
    V a;
    pick_lanes(v, lanes, a);
    OSTREL_STORE(V, out + i, alpha ? v : v * a);
  }
  if (in != out) std::copy(in + i, in + n, out + i);
  detail::premultiply(out + i, n - i, 4);
}

template <class V>
[[gnu::always_inline]] inline void unpremultiply4_body(float* p, std::size_t n) {
  OSTREL_ALPHA_LANES(V, lanes, alpha)
  const V floor = V{} + 1e-7f;
  std::size_t i = 0;
  for (; i + kLanes<V> <= n; i += kLanes<V>) {
    const V v = OSTREL_LOAD(V, p + i);
    V a;
    pick_lanes(v, lanes, a);
    const V colour = a > floor ? v / a : V{};
    OSTREL_STORE(V, p + i, alpha ? v : colour);
  }
  detail::unpremultiply(p + i, n - i, 4);
}

[[gnu::target("default")]] void premultiply4(const float* in, float* out, std::size_t n) {
  premultiply4_body<Vec4>(in, out, n);
}
[[gnu::target("avx2")]] void premultiply4(const float* in, float* out, std::size_t n) {
  premultiply4_body<Vec8>(in, out, n);
}
[[gnu::target("avx512f")]] void premultiply4(const float* in, float* out, std::size_t n) {
  premultiply4_body<Vec16>(in, out, n);
}
[[gnu::target("default")]] void unpremultiply4(float* p, std::size_t n) { unpremultiply4_body<Vec4>(p, n); }
[[gnu::target("avx2")]] void unpremultiply4(float* p, std::size_t n) { unpremultiply4_body<Vec8>(p, n); }
[[gnu::target("avx512f")]] void unpremultiply4(float* p, std::size_t n) { unpremultiply4_body<Vec16>(p, n); }

// `in` may be `out`.
void premultiply_into(const float* in, float* out, std::size_t n, std::size_t c) {
  if (c == 4) return premultiply4(in, out, n);
  if (in != out) std::copy(in, in + n, out);
  detail::premultiply(std::span(out, n), c);
}

void unpremultiply_any(float* p, std::size_t n, std::size_t c) {
  if (c == 4) return unpremultiply4(p, n);
  detail::unpremultiply(std::span(p, n), c);
}

#undef OSTREL_LOAD
#undef OSTREL_STORE
#undef OSTREL_ALPHA_LANES

}  // namespace

void correlate_row_any(const float* src, std::size_t stride, const float* k, std::size_t taps, float* out,
                       std::size_t n) {
  correlate_row(src, stride, k, taps, out, n);
}

void correlate_column_any(const float* const* rows, const float* k, std::size_t taps, float* out, std::size_t n) {
  correlate_rows(rows, k, taps, &out, n, 1);
}

std::vector<std::uint32_t> gauss_box_widths(float sigma) {
  const float e = sigma * (12.0f * sigma);
  const float f = std::floor(std::sqrt(e / 3.0f + 1.0f));
  std::int64_t fi = base::saturating_cast<std::int64_t>(f);
  std::int64_t wl = fi + (fi & 1) - 1;
  if (wl < 2) wl = 1;
  const float wlf = static_cast<float>(wl);
  const float mf = (e - 3.0f * wlf * wlf - 12.0f * wlf - 9.0f) / (-4.0f * wlf - 4.0f);
  std::int64_t m = detail::round_half_away(mf);
  m = std::clamp<std::int64_t>(m, 0, 3);
  const auto lo = base::clamp_cast<std::uint32_t>(wl), hi = base::clamp_cast<std::uint32_t>(wl + 2);
  std::vector<std::uint32_t> out(3);
  for (std::int64_t i = 0; i < 3; ++i) out[static_cast<std::size_t>(i)] = i < m ? lo : hi;
  return out;
}

std::optional<std::vector<std::uint32_t>> box_widths(const FilterParams& params) {
  if (const auto* g = std::get_if<filters::GaussianBlur>(&params)) {
    if (g->radius > kExactLimit) return gauss_box_widths(g->radius);
    return std::nullopt;
  }
  if (const auto* b = std::get_if<filters::BoxBlur>(&params)) {
    const std::uint32_t n = detail::whole_radius(b->radius);
    if (n >= 5) return std::vector<std::uint32_t>{base::sat_add(base::sat_mul(n, 2u), 1u)};
  }
  return std::nullopt;
}

std::optional<std::vector<float>> exact_gaussian_taps(const FilterParams& params) {
  const auto* g = std::get_if<filters::GaussianBlur>(&params);
  if (!g || g->radius > kExactLimit) return std::nullopt;
  return gaussian_kernel(g->radius);
}

std::vector<float> gaussian_kernel(float sigma) {
  if (sigma < 0.05f) return {1.0f};
  const auto h = base::saturating_cast<std::int32_t>(std::ceil(3.0f * sigma));
  std::vector<float> taps;
  taps.reserve(2 * static_cast<std::size_t>(h) + 1);
  const float d = 2.0f * sigma * sigma;
  float sum = 0;
  for (std::int64_t k = -h; k <= h; ++k) {
    const float t = std::exp(-static_cast<float>(k * k) / d);
    taps.push_back(t);
    sum += t;
  }
  for (float& t : taps) t /= sum;
  // The quotients sum to 1 only within rounding, and an opaque picture blurred with them comes out a
  // hair short of opaque (a 32-bit layer then needs an alpha channel in its files). On a grid of
  // 2^-24 every partial sum up to 1 is exact in any order, so taps set on it, with the centre tap
  // taking what the others leave of 1, sum to exactly 1 in every road that convolves with them.
  constexpr float grid = 16777216.0f;
  const std::size_t centre = static_cast<std::size_t>(h);
  std::int64_t others = 0;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    if (i == centre) continue;
    const auto units = static_cast<std::int64_t>(std::lround(taps[i] * grid));
    taps[i] = static_cast<float>(units) / grid;
    others += units;
  }
  taps[centre] = static_cast<float>(static_cast<std::int64_t>(grid) - others) / grid;
  return taps;
}

std::vector<float> conv_sep_rows(PaddedRow padded_row, std::size_t w, std::size_t h, std::size_t c,
                                 std::span<const float> kx, std::span<const float> ky, bool alpha) {
  if (w * h * c == 0 || kx.empty() || ky.empty()) return std::vector<float>(w * h * c, 0.0f);
  std::vector<float> out = detail::take_buffer(w * h * c);
  const std::size_t pw = w + kx.size() - 1, ph = h + ky.size() - 1;
  // The row pass feeds a ring of rows that the column pass reads kBlockRows output rows at a time,
  // so the intermediate rows stay in cache instead of making a window-sized round trip through
  // memory; source rows are premultiplied just before their row pass, output rows unpremultiplied
  // right after their column pass, while each is still in cache.
  const std::size_t row = w * c, taps_y = ky.size();
  const std::size_t slots = std::min(taps_y + kBlockRows - 1, ph);
  // A tile's rows are 4 KiB apart, so every row of the ring would fall in one set of the L1 cache and
  // the column pass, which reads them all at once, would miss on each: one cache line more per row
  // (of any multiple of 1 KiB) spreads them over the sets.
  const std::size_t stride = row % 256 == 0 ? row + 16 : row;
  std::vector<float>& ring = scratch(1, slots * stride);
  float* line = scratch(2, pw * c).data();
  std::vector<const float*> rows(taps_y + kBlockRows - 1);
  float* outs[kBlockRows];
  std::size_t made = 0;
  for (std::size_t j = 0; j < h; j += kBlockRows) {
    const std::size_t count = std::min(kBlockRows, h - j);
    // Output row j + r takes row-pass rows j + r .. j + r + taps_y - 1.
    for (; made < j + count + taps_y - 1; ++made) {
      const float* in = padded_row(made, line);
      if (alpha) {
        premultiply_into(in, line, pw * c, c);
        in = line;
      }
      correlate_row(in, c, kx.data(), kx.size(), ring.data() + (made % slots) * stride, row);
    }
    for (std::size_t q = 0; q < count + taps_y - 1; ++q) rows[q] = ring.data() + ((j + q) % slots) * stride;
    for (std::size_t r = 0; r < count; ++r) outs[r] = out.data() + (j + r) * row;
    correlate_rows(rows.data(), ky.data(), taps_y, outs, row, count);
    if (alpha) unpremultiply_any(outs[0], count * row, c);
  }
  return out;
}

namespace {

// Columns of an opaque picture that one worker blurs over the whole band: wide enough that the
// row pass's overlap with the neighbours stays small, narrow enough that a band gives every worker
// a few and the strip's ring of row-pass rows stays in the core's cache.
std::size_t opaque_strip(std::size_t width) {
  const std::size_t workers = std::max<std::size_t>(base::worker_count(), 1);
  const std::size_t even = (width + 3 * workers - 1) / (3 * workers);
  return std::clamp<std::size_t>((even + 15) / 16 * 16, 128, 512);
}

// The stored samples of a vector's lanes.
template <class V, class S>
struct StoredLanes;
#define OSTREL_STORED(V, S, bytes)                         \
  template <>                                              \
  struct StoredLanes<V, S> {                               \
    using type = S __attribute__((vector_size(bytes)));    \
  };
OSTREL_STORED(Vec4, std::uint8_t, 4)
OSTREL_STORED(Vec8, std::uint8_t, 8)
OSTREL_STORED(Vec16, std::uint8_t, 16)
OSTREL_STORED(Vec4, std::uint16_t, 8)
OSTREL_STORED(Vec8, std::uint16_t, 16)
OSTREL_STORED(Vec16, std::uint16_t, 32)
#undef OSTREL_STORED

// Stored samples as normalized floats: true divisions by the scale, as the layer's samples read.
template <class V, class S>
[[gnu::always_inline]] inline void decode_body(const std::uint8_t* in, float* out, std::size_t n) {
  constexpr std::size_t L = kLanes<V>;
  constexpr float scale = sizeof(S) == 2 ? 65535.0f : 255.0f;
  using Stored = typename StoredLanes<V, S>::type;
  const V by = V{} + scale;
  std::size_t i = 0;
  for (; i + L <= n; i += L) {
    Stored s;
    std::memcpy(&s, in + i * sizeof(S), sizeof s);
    const V f = __builtin_convertvector(s, V) / by;
    std::memcpy(out + i, &f, sizeof f);
  }
  for (; i < n; ++i) {
    S s;
    std::memcpy(&s, in + i * sizeof(S), sizeof s);
    out[i] = static_cast<float>(s) / scale;
  }
}
// The portable, AVX2 and AVX-512 builds of a body over stored samples S.
#define OSTREL_SAMPLE_TARGETS(name, body, S, params, args)                 \
  [[gnu::target("default")]] void name params { body<Vec4, S> args; }     \
  [[gnu::target("avx2")]] void name params { body<Vec8, S> args; }        \
  [[gnu::target("avx512f")]] void name params { body<Vec16, S> args; }

// 8-bit samples as the raster reader takes them: bit for bit the division by 255, at a third of its
// cost where the processor fuses multiply and add.
void decode_u8(const std::uint8_t* in, float* out, std::size_t n) { raster::decode_u8_samples(in, out, n); }
OSTREL_SAMPLE_TARGETS(decode_u16, decode_body, std::uint16_t, (const std::uint8_t* in, float* out, std::size_t n),
                      (in, out, n))

// A strip's source row as normalized floats, `colours` a pixel, the picture's first and last pixels
// repeated outside its columns. The segment holds at least one of the picture's columns (the strip's).
void decode_segment(const std::uint8_t* row, bool wide, std::int64_t x0, std::size_t px, std::size_t width,
                    std::size_t n, float* out) {
  const std::int64_t end = x0 + static_cast<std::int64_t>(px);
  const std::int64_t a = std::max<std::int64_t>(x0, 0),
                     b = std::min<std::int64_t>(end, static_cast<std::int64_t>(width));
  const std::size_t left = static_cast<std::size_t>(a - x0), count = static_cast<std::size_t>(b - a) * n;
  float* inner = out + left * n;
  if (wide) {
    decode_u16(row + static_cast<std::size_t>(a) * n * 2, inner, count);
  } else {
    decode_u8(row + static_cast<std::size_t>(a) * n, inner, count);
  }
  for (std::size_t i = 0; i < left; ++i) std::copy_n(inner, n, out + i * n);
  const float* last = inner + count - n;
  for (float* to = inner + count; to < out + px * n; to += n) std::copy_n(last, n, to);
}

// The alpha of an output row from the row pass's alpha `h` of opaque rows: the products and sums of
// the column pass, in its order.
void alpha_column(const float* h, std::size_t w, const float* k, std::size_t taps, float* out) {
  for (std::size_t i = 0; i < w; ++i) out[i] = 0.0f + k[0] * h[i];
  for (std::size_t t = 1; t < taps; ++t) {
    for (std::size_t i = 0; i < w; ++i) out[i] += k[t] * h[i];
  }
}

// Unpremultiplied by the alpha of each sample and stored: the unpremultiply rule, then the
// quantization rule of the layer's samples (clamp with NaN to 0, scale, add a half, truncate; the
// clamped value never passes the scale).
template <class V, class S>
[[gnu::always_inline]] inline void store_body(const float* v, const float* a, std::size_t n, std::uint8_t* out) {
  constexpr std::size_t L = kLanes<V>;
  constexpr float scale = sizeof(S) == 2 ? 65535.0f : 255.0f;
  using Index = typename Lanes<V>::Index;
  using Stored = typename StoredLanes<V, S>::type;
  const V floor = V{} + 1e-7f, zero = V{}, one = V{} + 1.0f, by = V{} + scale, half = V{} + 0.5f;
  std::size_t i = 0;
  for (; i + L <= n; i += L) {
    V x, al;
    std::memcpy(&x, v + i, sizeof x);
    std::memcpy(&al, a + i, sizeof al);
    x = al > floor ? x / al : zero;
    x = x >= zero ? x : zero;
    x = x < one ? x : one;
    const Stored q = __builtin_convertvector(__builtin_convertvector(x * by + half, Index), Stored);
    std::memcpy(out + i * sizeof(S), &q, sizeof q);
  }
  for (; i < n; ++i) {
    float x = a[i] > 1e-7f ? v[i] / a[i] : 0.0f;
    x = x >= 0.0f ? x : 0.0f;
    x = x < 1.0f ? x : 1.0f;
    const auto q = static_cast<S>(static_cast<std::int32_t>(x * scale + 0.5f));
    std::memcpy(out + i * sizeof(S), &q, sizeof q);
  }
}
OSTREL_SAMPLE_TARGETS(store_u8, store_body, std::uint8_t,
                      (const float* v, const float* a, std::size_t n, std::uint8_t* out), (v, a, n, out))
OSTREL_SAMPLE_TARGETS(store_u16, store_body, std::uint16_t,
                      (const float* v, const float* a, std::size_t n, std::uint8_t* out), (v, a, n, out))
#undef OSTREL_SAMPLE_TARGETS

// One strip [x0, x0 + w) of the band's rows [y0, y1).
void opaque_strip_rows(const OpaqueRows& in, std::span<const float> k, std::size_t x0, std::size_t w,
                       std::int64_t y0, std::int64_t y1, std::span<std::uint8_t> out) {
  const std::size_t n = in.colours, taps = k.size(), r = taps / 2, bps = in.wide ? 2 : 1;
  const std::int64_t H = in.height, W = in.width;
  const std::size_t row = w * n, px = w + 2 * r;
  const std::int64_t sx0 = static_cast<std::int64_t>(x0) - static_cast<std::int64_t>(r);
  // The alpha the road divides by: its edge pixels repeat past the picture, so every pixel the
  // taps reach is opaque and one row pass and column pass of ones serve every output row.
  float* line = scratch(0, std::max(px * n, px)).data();
  float* h_alpha = scratch(1, w).data();
  std::fill_n(line, px, 1.0f);
  correlate_row(line, 1, k.data(), taps, h_alpha, w);
  std::vector<float>& alphas = scratch(2, w + row);
  float* alpha = alphas.data();      // one row's alpha
  float* inner = alphas.data() + w;  // the same, a sample each
  alpha_column(h_alpha, w, k.data(), taps, alpha);
  for (std::size_t i = 0; i < w; ++i)
    for (std::size_t c = 0; c < n; ++c) inner[i * n + c] = alpha[i];
  // The ring of row-pass rows the column pass reads kBlockRows output rows at a time.
  const std::size_t slots = taps + kBlockRows - 1;
  const std::size_t stride = row % 256 == 0 ? row + 16 : row;
  float* ring = scratch(3, slots * stride).data();
  float* block = scratch(4, kBlockRows * row).data();
  const float* rows[kMaxTaps + kBlockRows];
  float* outs[kBlockRows];
  const std::size_t out_row = static_cast<std::size_t>(W) * n * bps;
  std::int64_t made = y0 - static_cast<std::int64_t>(r);  // next source row for the ring
  for (std::int64_t j = y0; j < y1; j += static_cast<std::int64_t>(kBlockRows)) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(kBlockRows, y1 - j));
    for (; made < j + static_cast<std::int64_t>(count + r); ++made) {
      float* slot =
          ring + static_cast<std::size_t>(made - (y0 - static_cast<std::int64_t>(r))) % slots * stride;
      // Past the picture's top and bottom its first and last rows repeat.
      const std::int64_t from = std::clamp<std::int64_t>(made, 0, H - 1);
      const std::uint8_t* src = in.bytes.data() + static_cast<std::size_t>(from - in.first) * out_row;
      decode_segment(src, in.wide, sx0, px, in.width, n, line);
      correlate_row(line, n, k.data(), taps, slot, row);
    }
    const std::int64_t base_row = j - static_cast<std::int64_t>(r) - (y0 - static_cast<std::int64_t>(r));
    for (std::size_t q = 0; q < count + taps - 1; ++q)
      rows[q] = ring + (static_cast<std::size_t>(base_row) + q) % slots * stride;
    for (std::size_t q = 0; q < count; ++q) outs[q] = block + q * row;
    correlate_rows(rows, k.data(), taps, outs, row, count);
    for (std::size_t q = 0; q < count; ++q) {
      const std::int64_t y = j + static_cast<std::int64_t>(q);
      std::uint8_t* to = out.data() + static_cast<std::size_t>(y - y0) * out_row + x0 * n * bps;
      if (in.wide) {
        store_u16(outs[q], inner, row, to);
      } else {
        store_u8(outs[q], inner, row, to);
      }
    }
  }
}

}  // namespace

bool opaque_gaussian_rows(const OpaqueRows& in, std::span<const float> taps, std::uint32_t y0,
                          std::uint32_t y1, std::span<std::uint8_t> out) {
  const std::size_t n = in.colours, bps = in.wide ? 2 : 1;
  if (taps.empty() || taps.size() % 2 == 0 || taps.size() > kMaxTaps || n == 0 || in.width == 0 || y0 > y1 ||
      y1 > in.height)
    return false;
  const std::size_t r = taps.size() / 2, out_row = std::size_t{in.width} * n * bps;
  if (out.size() != (y1 - y0) * out_row) return false;
  // Every picture row within reach of the band must be given.
  const std::int64_t need0 = std::max<std::int64_t>(0, std::int64_t{y0} - static_cast<std::int64_t>(r));
  const std::int64_t need1 =
      std::min<std::int64_t>(in.height, std::int64_t{y1} + static_cast<std::int64_t>(r));
  if (in.bytes.size() % out_row != 0) return false;
  const std::int64_t have1 = std::int64_t{in.first} + static_cast<std::int64_t>(in.bytes.size() / out_row);
  if (y0 < y1 && (need0 < in.first || need1 > have1)) return false;
  if (y0 == y1) return true;
  const std::size_t strip = opaque_strip(in.width);
  const std::size_t strips = (in.width + strip - 1) / strip;
  base::parallel_for(strips, [&](std::size_t s) {
    const std::size_t x0 = s * strip, w = std::min<std::size_t>(strip, in.width - x0);
    opaque_strip_rows(in, taps, x0, w, y0, y1, out);
  });
  return true;
}

std::vector<float> conv_sep(const image::Image& image, const geom::Rect& rect, std::span<const float> kx,
                            std::span<const float> ky, bool alpha) {
  const std::size_t c = image.channels;
  const std::size_t w = rect.width(), h = rect.height();
  if (w * h * c == 0 || kx.empty() || ky.empty()) return std::vector<float>(w * h * c, 0.0f);
  const std::size_t rx = kx.size() / 2, ry = ky.size() / 2;
  const std::size_t pw = w + 2 * rx, ph = h + 2 * ry;
  const geom::Rect padded{base::sat_sub(rect.x0, static_cast<std::int32_t>(rx)),
                          base::sat_sub(rect.y0, static_cast<std::int32_t>(ry)),
                          base::sat_add(rect.x1, static_cast<std::int32_t>(rx)),
                          base::sat_add(rect.y1, static_cast<std::int32_t>(ry))};
  // The padded source, transparent black outside the window. Where the window holds the whole padded
  // area (a tile's window with its halo) its rows are read where they lie.
  const bool inside = image.consistent() && padded.intersect(image.rect) == padded && padded.width() == pw &&
                      padded.height() == ph;
  const float* src = inside ? image.pixel(padded.x0, padded.y0) : nullptr;
  std::size_t stride = inside ? image.width() * c : pw * c;
  if (!inside) {
    std::vector<float>& copy = scratch(0, pw * ph * c);
    copy_window(image, padded, copy.data());
    src = copy.data();
  }
  return conv_sep_rows([&](std::size_t y, float*) { return src + y * stride; }, w, h, c, kx, ky, alpha);
}

std::vector<float> gaussian(const image::Image& image, const geom::Rect& rect, bool alpha, float radius) {
  if (radius > kExactLimit) {
    const auto widths = gauss_box_widths(radius);
    return box_passes(image, rect, alpha, widths);
  }
  const auto k = gaussian_kernel(radius);
  return conv_sep(image, rect, k, k, alpha);
}

std::vector<float> boxed(const image::Image& image, const geom::Rect& rect, bool alpha, float radius) {
  const std::uint32_t n = detail::whole_radius(radius);
  if (n < 5) {
    const std::size_t taps = 2 * static_cast<std::size_t>(n) + 1;
    const std::vector<float> k(taps, 1.0f / static_cast<float>(taps));
    return conv_sep(image, rect, k, k, alpha);
  }
  const std::uint32_t width = 2 * n + 1;
  return box_passes(image, rect, alpha, std::span(&width, 1));
}

std::vector<float> box_passes(const image::Image& image, const geom::Rect& rect, bool alpha,
                              std::span<const std::uint32_t> widths) {
  const std::size_t c = image.channels, w = rect.width();
  std::vector<float> out(w * rect.height() * c, 0.0f);
  if (out.empty()) return out;
  auto reader = [&](const geom::Rect& r, std::vector<float>& row) {
    row.clear();
    const geom::Rect common = r.intersect(image.rect);
    if (common.is_empty() || !image.consistent()) return;
    const float* p = image.pixel(common.x0, common.y0);
    row.assign(p, p + common.width() * c);
  };
  auto bands = box_blur(image.rect, reader, rect, c, alpha, widths, [] { return false; });
  if (!bands) return out;
  for (const Band& b : *bands) {
    const std::size_t bw = b.rect.width() * c;
    if (b.samples.size() != bw * b.rect.height()) continue;
    for (std::size_t j = 0; j < b.rect.height(); ++j) {
      std::copy_n(b.samples.data() + j * bw, bw,
                  out.data() + (j * w + static_cast<std::size_t>(b.rect.x0 - rect.x0)) * c);
    }
  }
  return out;
}

std::optional<std::vector<Band>> box_blur(const geom::Rect& bounds, RowReader reader, const geom::Rect& rect,
                                          std::size_t c, bool alpha, std::span<const std::uint32_t> widths,
                                          base::FunctionRef<bool()> cancelled) {
  std::vector<std::uint32_t> radii(widths.size());
  std::int64_t reach = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    radii[i] = widths[i] >> 1;
    reach = std::min<std::int64_t>(reach + radii[i], std::numeric_limits<std::int32_t>::max());
  }
  const auto R = static_cast<std::int32_t>(reach);
  std::vector<Band> bands;
  if (rect.is_empty()) return bands;
  for (std::int64_t x = rect.x0; x < rect.x1;) {
    const std::int64_t next = std::min<std::int64_t>((floor_div(x, 64) + 1) * 64, rect.x1);
    bands.push_back({geom::Rect{static_cast<std::int32_t>(x), rect.y0, static_cast<std::int32_t>(next), rect.y1}, {}});
    x = next;
  }
  const geom::Rect src = rect.inflate(R).intersect(bounds);
  const std::size_t w = rect.width(), h = rect.height();
  if (src.is_empty() || c == 0) {
    for (Band& b : bands) b.samples.assign(b.rect.area() * c, 0.0f);
    return bands;
  }
  const std::size_t src_rows = src.height(), row = w * c;
  const std::int64_t left = static_cast<std::int64_t>(src.x0) - (static_cast<std::int64_t>(rect.x0) - R);
  const std::int64_t right = (static_cast<std::int64_t>(rect.x1) + R) - src.x1;
  const std::size_t ext_px = static_cast<std::size_t>(left) + src.width() + static_cast<std::size_t>(right);
  std::vector<float> mid(src_rows * row, 0.0f);

  // Horizontal pass: chunks of eight source rows.
  const std::size_t chunks = (src_rows + 7) / 8;
  base::parallel_for(chunks, [&](std::size_t chunk) {
    std::vector<float> line;
    std::vector<float>& ext = scratch(2, ext_px * c);
    std::vector<float>& other = scratch(3, ext_px * c);
    std::vector<float> sums;
    const std::size_t end = std::min(src_rows, chunk * 8 + 8);
    for (std::size_t j = chunk * 8; j < end; ++j) {
      if (cancelled()) return;
      const auto y = static_cast<std::int32_t>(src.y0 + static_cast<std::int64_t>(j));
      reader(geom::Rect{src.x0, y, src.x1, y + 1}, line);
      if (line.size() != src.width() * c) return;
      if (alpha) detail::premultiply(line, c);
      float* e = ext.data();
      for (std::int64_t i = 0; i < left; ++i) std::copy_n(line.data(), c, e + static_cast<std::size_t>(i) * c);
      std::copy(line.begin(), line.end(), e + static_cast<std::size_t>(left) * c);
      float* tail = e + (static_cast<std::size_t>(left) + src.width()) * c;
      const float* last = line.data() + line.size() - c;
      for (std::int64_t i = 0; i < right; ++i) std::copy_n(last, c, tail + static_cast<std::size_t>(i) * c);
      apply_passes(ext, other, ext_px, c, radii, mid.data() + j * row, w, sums);
    }
  });

  // Vertical pass: each band row is one wide pixel, so the running sums walk contiguous memory.
  const std::int64_t top = static_cast<std::int64_t>(src.y0) - (static_cast<std::int64_t>(rect.y0) - R);
  const std::int64_t bottom = (static_cast<std::int64_t>(rect.y1) + R) - src.y1;
  const std::size_t stack_rows = static_cast<std::size_t>(top) + src_rows + static_cast<std::size_t>(bottom);
  base::parallel_for(bands.size(), [&](std::size_t bi) {
    Band& band = bands[bi];
    if (cancelled()) return;
    const std::size_t bw = band.rect.width() * c;
    const std::size_t off = static_cast<std::size_t>(band.rect.x0 - rect.x0) * c;
    std::vector<float>& stack = scratch(2, stack_rows * bw);
    std::vector<float>& other = scratch(3, stack_rows * bw);
    std::vector<float> sums(bw);
    float* s = stack.data();
    for (std::size_t k = 0; k < stack_rows; ++k) {
      const std::int64_t src_row = std::clamp<std::int64_t>(static_cast<std::int64_t>(k) - top, 0,
                                                            static_cast<std::int64_t>(src_rows) - 1);
      std::copy_n(mid.data() + static_cast<std::size_t>(src_row) * row + off, bw, s + k * bw);
    }
    band.samples.assign(h * bw, 0.0f);
    apply_passes(stack, other, stack_rows, bw, radii, band.samples.data(), h, sums);
    if (alpha) {
      detail::unpremultiply(band.samples, c);
      cap_alpha(band.samples.data(), band.samples.size(), c);
    }
  });
  if (cancelled()) return std::nullopt;
  return bands;
}

void set_box_strip_bytes_for_tests(std::uint64_t bytes) {
  strip_bytes.store(bytes ? bytes : kStripBytes, std::memory_order_relaxed);
}

BoxPlan box_plan(const geom::Rect& area, const std::optional<geom::Rect>& clip, std::size_t channels,
                 std::span<const std::uint32_t> widths) {
  std::int64_t reach = 0;
  for (std::uint32_t w : widths)
    reach = std::min<std::int64_t>(reach + (w >> 1), std::numeric_limits<std::int32_t>::max());
  BoxPlan plan;
  plan.read = area.inflate(static_cast<std::int32_t>(reach));
  if (clip) {
    const geom::Rect common = plan.read.intersect(*clip);
    if (!common.is_empty()) plan.read = common;
  }
  const std::uint64_t c = channels;
  const std::uint64_t per_column =
      std::max<std::uint64_t>(1, c * (std::uint64_t{plan.read.height()} + area.height()) * 4);
  const std::uint64_t strip =
      std::max<std::uint64_t>(64, strip_bytes.load(std::memory_order_relaxed) / per_column) / 64 * 64;
  std::uint64_t held;
  if (!__builtin_mul_overflow(std::min<std::uint64_t>(strip, area.width()), per_column, &held))
    plan.strip_bytes = held;
  for (std::int64_t x = area.x0; x < area.x1;) {
    const std::int64_t end = std::min<std::int64_t>(x + static_cast<std::int64_t>(strip), area.x1);
    plan.strips.push_back({static_cast<std::int32_t>(x), area.y0, static_cast<std::int32_t>(end), area.y1});
    x = end;
  }
  return plan;
}

// The vertical passes run as a cascade: stack row k (the source rows with the first and last
// repeated `reach` times, as box_blur stacks them) enters the first pass, each pass keeps its last
// width's inputs in a ring and its running sums, and gives a row once it has seen a whole width;
// the last pass's rows are the output. A sum takes its inputs in box_pass's order, so every sample
// is the one the whole column gives.
struct BoxRows::State {
  struct Strip {
    std::size_t offset = 0;  // of its samples in an area row
    std::size_t width = 0;   // pixels
    geom::Rect src;          // the source it reads; empty: its samples are zero
    std::size_t left = 0, right = 0, ext_px = 0;
  };
  struct Pass {
    std::size_t width = 1;
    float inv = 1.0f;
    std::vector<float> ring;  // width rows of `row` samples
    std::vector<float> sum;
  };

  geom::Rect area;
  std::size_t c = 0;
  bool alpha = false;
  std::vector<std::uint32_t> radii;
  std::int32_t reach = 0;
  std::vector<Strip> strips;
  std::size_t ext_samples = 0;  // of the widest strip's row with its repeated edges
  std::size_t row = 0;          // samples of an area row
  std::int64_t src_y0 = 0;      // first source row
  std::size_t src_rows = 0;     // 0: every sample is zero
  std::int64_t top = 0;         // stack rows before the first source row
  std::size_t stack_rows = 0;   // area height + 2 reach
  std::vector<Pass> passes;
  std::size_t pushed = 0;     // stack rows that entered the first pass
  std::size_t given = 0;      // rows given
  std::vector<float> across;  // horizontal results of the rows of a step
  std::vector<float> out;     // the rows a step gives
};

namespace {

// Rows a step pushes at most: enough to keep the workers busy, few enough that the step's rows stay
// a few megabytes.
constexpr std::size_t kStepRows = 8;
// Samples of the vertical passes' column pieces: the rings of a piece stay in the core's cache.
constexpr std::size_t kPieceSamples = 512;

}  // namespace

BoxRows::BoxRows(const geom::Rect& area, const std::optional<geom::Rect>& clip, std::size_t channels,
                 bool alpha, std::span<const std::uint32_t> widths)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.area = area;
  s.c = channels;
  s.alpha = alpha;
  std::int64_t reach = 0;
  for (std::uint32_t w : widths) {
    s.radii.push_back(w >> 1);
    reach = std::min<std::int64_t>(reach + (w >> 1), std::numeric_limits<std::int32_t>::max());
  }
  s.reach = static_cast<std::int32_t>(reach);
  if (area.is_empty()) return;
  const BoxPlan plan = box_plan(area, clip, channels, widths);
  s.row = area.width() * channels;
  const std::int64_t R = s.reach;
  for (const geom::Rect& strip : plan.strips) {
    State::Strip st;
    st.offset = static_cast<std::size_t>(strip.x0 - area.x0) * channels;
    st.width = strip.width();
    st.src = strip.inflate(s.reach).intersect(plan.read);
    if (!st.src.is_empty()) {
      st.left = static_cast<std::size_t>(static_cast<std::int64_t>(st.src.x0) -
                                         (static_cast<std::int64_t>(strip.x0) - R));
      st.right = static_cast<std::size_t>((static_cast<std::int64_t>(strip.x1) + R) - st.src.x1);
      st.ext_px = st.left + st.src.width() + st.right;
      s.ext_samples = std::max(s.ext_samples, st.ext_px * channels);
    }
    s.strips.push_back(st);
  }
  // The rows are the same for every strip that reads any.
  const geom::Rect rows = area.inflate(s.reach).intersect(plan.read);
  if (!rows.is_empty() && channels > 0 && !s.radii.empty()) {
    s.src_y0 = rows.y0;
    s.src_rows = rows.height();
    s.top = static_cast<std::int64_t>(rows.y0) - (static_cast<std::int64_t>(area.y0) - R);
  }
  s.stack_rows = area.height() + 2 * static_cast<std::size_t>(R);
  for (std::uint32_t r : s.radii) {
    State::Pass p;
    p.width = 2 * static_cast<std::size_t>(r) + 1;
    p.inv = box_scale(p.width);
    if (s.src_rows) {
      p.ring.resize(p.width * s.row);
      p.sum.assign(s.row, 0.0f);
    }
    s.passes.push_back(std::move(p));
  }
}

BoxRows::~BoxRows() = default;
BoxRows::BoxRows(BoxRows&&) noexcept = default;
BoxRows& BoxRows::operator=(BoxRows&&) noexcept = default;

const geom::Rect& BoxRows::area() const {
  return state_->area;
}
std::int32_t BoxRows::reach() const {
  return state_->reach;
}
std::int32_t BoxRows::next_row() const {
  return static_cast<std::int32_t>(state_->area.y0 + static_cast<std::int64_t>(state_->given));
}

bool BoxRows::rows_to(std::int32_t y1, RowReader reader, RowSink sink, base::FunctionRef<bool()> cancelled) {
  State& s = *state_;
  const std::int64_t end =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(y1) - s.area.y0, 0, s.area.height());
  if (static_cast<std::int64_t>(s.given) >= end) return true;
  if (s.src_rows == 0) {
    // Nothing to read: zeros, as box_blur gives them.
    s.out.assign(std::min<std::size_t>(kStepRows, static_cast<std::size_t>(end)) * s.row, 0.0f);
    while (static_cast<std::int64_t>(s.given) < end) {
      if (cancelled()) return false;
      const std::size_t n = std::min<std::size_t>(kStepRows, static_cast<std::size_t>(end) - s.given);
      sink(next_row(), n, std::span<const float>(s.out.data(), n * s.row));
      s.given += n;
    }
    return true;
  }
  const std::size_t lag = s.stack_rows - s.area.height();  // stack rows before the first output
  while (static_cast<std::int64_t>(s.given) < end) {
    if (cancelled()) return false;
    // The stack rows this step pushes: those the next rows need, kStepRows at most.
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(end) + lag, s.stack_rows);
    const std::size_t k0 = s.pushed, k1 = std::min(want, k0 + kStepRows);
    // Source row of each stack row; repeated rows are made once.
    std::size_t slot[kStepRows], made = 0;
    std::int64_t made_of[kStepRows];
    for (std::size_t k = k0; k < k1; ++k) {
      const std::int64_t i = std::clamp<std::int64_t>(static_cast<std::int64_t>(k) - s.top, 0,
                                                      static_cast<std::int64_t>(s.src_rows) - 1);
      if (made == 0 || made_of[made - 1] != i) made_of[made++] = i;
      slot[k - k0] = made - 1;
    }
    if (s.across.size() < made * s.row) s.across.resize(made * s.row);
    base::parallel_for(made, [&](std::size_t m) {
      float* dst = s.across.data() + m * s.row;
      const auto y = static_cast<std::int32_t>(s.src_y0 + made_of[m]);
      std::vector<float>& line = scratch(4, 0);
      std::vector<float>& ext = scratch(5, s.ext_samples);
      std::vector<float>& other = scratch(6, s.ext_samples);
      std::vector<float> sums;
      for (const State::Strip& st : s.strips) {
        float* into = dst + st.offset;
        if (st.src.is_empty()) {
          std::fill_n(into, st.width * s.c, 0.0f);
          continue;
        }
        reader(geom::Rect{st.src.x0, y, st.src.x1, y + 1}, line);
        if (line.size() != st.src.width() * s.c) {
          std::fill_n(into, st.width * s.c, 0.0f);
          continue;
        }
        if (s.alpha) detail::premultiply(line, s.c);
        float* e = ext.data();
        for (std::size_t i = 0; i < st.left; ++i) std::copy_n(line.data(), s.c, e + i * s.c);
        std::copy(line.begin(), line.end(), e + st.left * s.c);
        float* tail = e + (st.left + st.src.width()) * s.c;
        const float* last = line.data() + line.size() - s.c;
        for (std::size_t i = 0; i < st.right; ++i) std::copy_n(last, s.c, tail + i * s.c);
        apply_passes(ext, other, st.ext_px, s.c, s.radii, into, st.width, sums);
      }
    });
    // The rows this step gives: one per stack row from the lag on.
    const std::size_t outs = k1 > lag ? k1 - std::max(k0, lag) : 0;
    if (s.out.size() < outs * s.row) s.out.resize(outs * s.row);
    const std::size_t pixel_piece = std::max<std::size_t>(1, kPieceSamples / std::max<std::size_t>(s.c, 1));
    const std::size_t piece = pixel_piece * s.c;
    const std::size_t pieces = (s.row + piece - 1) / piece;
    const std::size_t pass_count = s.passes.size();
    base::parallel_for(pieces, [&](std::size_t q) {
      const std::size_t at = q * piece, len = std::min(piece, s.row - at);
      float carry[2][kPieceSamples];
      std::size_t emitted = 0;
      for (std::size_t k = k0; k < k1; ++k) {
        const float* x = s.across.data() + slot[k - k0] * s.row + at;
        // Input count of each pass before this row: the same in every piece.
        std::size_t seen = k;
        bool flows = true;
        for (std::size_t p = 0; p < pass_count && flows; ++p) {
          State::Pass& pass = s.passes[p];
          const std::size_t w = pass.width;
          float* sum = pass.sum.data() + at;
          float* old = pass.ring.data() + (seen % w) * s.row + at;
          if (seen < w) {
            for (std::size_t i = 0; i < len; ++i) sum[i] += x[i];
          } else {
            for (std::size_t i = 0; i < len; ++i) sum[i] += x[i] - old[i];
          }
          std::copy_n(x, len, old);
          if (seen + 1 < w) {
            flows = false;
            break;
          }
          // This pass gives its row seen + 1 - w: the next pass's input of that number.
          const std::size_t given = seen + 1 - w;
          float* to = p + 1 == pass_count ? s.out.data() + emitted * s.row + at : carry[p & 1];
          const float inv = pass.inv;
          for (std::size_t i = 0; i < len; ++i) to[i] = sum[i] * inv;
          x = to;
          seen = given;
          if (p + 1 == pass_count) {
            if (s.alpha) {
              detail::unpremultiply(s.out.data() + emitted * s.row + at, len, s.c);
              cap_alpha(s.out.data() + emitted * s.row + at, len, s.c);
            }
            ++emitted;
          }
        }
      }
    });
    s.pushed = k1;
    if (outs) sink(next_row(), outs, std::span<const float>(s.out.data(), outs * s.row));
    s.given += outs;
  }
  return true;
}

void box_pass(std::span<const float> src, std::span<float> dst, std::size_t channels, std::uint32_t radius,
              std::vector<float>& scratch_sums) {
  if (channels == 0) return;
  run_box_pass(src.data(), src.size() / channels, dst.data(), dst.size() / channels, channels, radius, scratch_sums);
}

}  // namespace ostrel::algo::blur
