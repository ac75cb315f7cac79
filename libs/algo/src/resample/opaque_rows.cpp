// Image Size straight on an opaque picture's rows. The resize of a layer works on its tiles with
// alpha: every input alpha is one, so each pass's alpha is a sum of weights alone, known before any
// row is read, and where it falls short of one (by more than the sums' rounding) the colour is
// divided by it as the layer's pass does. Each sample here is the same chain of single-precision
// products and sums as there, in the same order, and the samples are stored in the picture's depth
// after each pass as there.
//
// The rows a vertical pass reads are held in a ring of floats that slides down the picture from band
// to band, so each is made once. A band is cut into strips of columns, a task each on the pool: a
// task makes its columns of the ring's new rows and then of the band's output rows, so the pool is
// entered once a band and a task's rows stay in its core's cache.

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <emmintrin.h>

#include "filters/pixel_ops.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/algo/resample.hpp"
#include "ostrel/base/parallel.hpp"
#include "resample/passes.hpp"

// Vector values only pass between functions inlined into one another.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ostrel::algo::resample {
namespace opaque {

using F4 = float __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// Floats past the end of every row buffer: the four-sample loads and stores of three-sample pixels
// reach one past the last pixel.
constexpr std::size_t PAD = 8;
// The window of rows a vertical pass reads from: a few megabytes, reused from band to band.
constexpr std::size_t WINDOW_BYTES = std::size_t{8} << 20;
// The most output pixels across one task of a vertical pass.
constexpr std::size_t STRIP_PIXELS = 512;

// The taps of one axis laid out flat: output index i reads inputs [start[i], start[i] + len[i])
// with the weights from weights[at[i]].
struct Axis {
  std::vector<std::int32_t> start;
  std::vector<std::uint32_t> at, len;
  std::vector<float> weights;
  // The pass's alpha at each output index of an opaque input: its weights summed in tap order.
  std::vector<float> sum;
  std::uint32_t longest = 0;
  // What the layer's pass reads of these taps to bound its rounding, from the taps untrimmed.
  Reach reach;
};

std::optional<Axis> axis_of(const Kernel& kernel, double factor, std::uint32_t n_in, std::uint32_t n_out) {
  const auto last = static_cast<std::int32_t>(n_in) - 1;
  const std::vector<Tap> all =
      taps(kernel, Range{0, last}, 0, last, factor, 0, static_cast<std::int32_t>(n_out));
  const std::size_t n = all.size();
  Axis a;
  a.reach = reach_of(all);
  a.start.resize(n);
  a.at.reserve(n);
  a.len.reserve(n);
  a.sum.reserve(n);
  // Taps of weight zero at either end go: a zero product added to a sum changes at most the sign of
  // a zero sum, which no later sum, division by alpha or quantisation tells apart (the inputs are
  // finite, so no such product is NaN). The first and last inputs stay in order from one output to
  // the next, as the untrimmed taps' are, so that a run of outputs reads one run of inputs.
  std::vector<std::int32_t> ends(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Tap& t = all[i];
    // Taps held to the picture never weigh anything outside it.
    if (t.outside != 0 || t.weights.empty()) return std::nullopt;
    float s = 0.0f;
    for (float w : t.weights) s += w * 1.0f;
    a.sum.push_back(s);
    std::size_t b = 0, e = t.weights.size();
    while (e - b > 1 && t.weights[b] == 0.0f) ++b;
    while (e - b > 1 && t.weights[e - 1] == 0.0f) --e;
    a.start[i] = t.start + static_cast<std::int32_t>(b);
    ends[i] = t.start + static_cast<std::int32_t>(e);
  }
  for (std::size_t i = n; i-- > 1;) a.start[i - 1] = std::min(a.start[i - 1], a.start[i]);
  for (std::size_t i = 1; i < n; ++i) ends[i] = std::max(ends[i], ends[i - 1]);
  for (std::size_t i = 0; i < n; ++i) {
    const Tap& t = all[i];
    // Outputs whose taps do not run in order have no such run: the layer's road makes them.
    if (a.start[i] < t.start || ends[i] > t.start + static_cast<std::int32_t>(t.weights.size()))
      return std::nullopt;
    const auto b = static_cast<std::size_t>(a.start[i] - t.start),
               e = static_cast<std::size_t>(ends[i] - t.start);
    a.at.push_back(static_cast<std::uint32_t>(a.weights.size()));
    a.len.push_back(static_cast<std::uint32_t>(e - b));
    a.weights.insert(a.weights.end(), t.weights.begin() + static_cast<std::ptrdiff_t>(b),
                     t.weights.begin() + static_cast<std::ptrdiff_t>(e));
    a.longest = std::max(a.longest, static_cast<std::uint32_t>(e - b));
  }
  return a;
}

// One pass: its horizontal and vertical taps (none: the axis is kept as it is).
struct Stage {
  std::optional<Axis> h, v;
  // The pass's alpha within this of one is one, as on the layer's road.
  float slack = 0;
  // Whether every horizontal alpha is exactly one; the columns whose alpha, held to [0, 1], is not.
  bool h_opaque = true;
  std::vector<std::pair<std::uint32_t, float>> h_short;
};

enum class Road : std::uint8_t { Copy, H, V, HV, VThenH, HThenV };

}  // namespace opaque

namespace {

using namespace opaque;

float held(float a, const Stage& s) {
  return detail::held_alpha(a, s.slack);
}

// ---- Row kernels: the type of the samples and the pixel's size are chosen once a row ----

// Eight floats loaded into a vector through a reference: no function hands a 256-bit vector back,
// which a caller built without AVX could not receive in registers.
[[gnu::always_inline]] inline void load8(F8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline F4 load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Stored samples as normalised floats: the true divisions the surface's reads make, eight at a time.
[[gnu::target_clones("avx2", "default")]] void decode_row(const std::uint8_t* in, float* out, std::size_t n,
                                                          bool wide) {
  using U8x8 = std::uint8_t __attribute__((vector_size(8)));
  using U16x8 = std::uint16_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  if (!wide) {
    for (; i + 8 <= n; i += 8) {
      U8x8 b;
      std::memcpy(&b, in + i, sizeof b);
      const F8 f = __builtin_convertvector(__builtin_convertvector(b, I8), F8) / 255.0f;
      std::memcpy(out + i, &f, sizeof f);
    }
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]) / 255.0f;
    return;
  }
  for (; i + 8 <= n; i += 8) {
    U16x8 b;
    std::memcpy(&b, in + 2 * i, sizeof b);
    const F8 f = __builtin_convertvector(__builtin_convertvector(b, I8), F8) / 65535.0f;
    std::memcpy(out + i, &f, sizeof f);
  }
  for (; i < n; ++i) {
    const auto v = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    out[i] = static_cast<float>(v) / 65535.0f;
  }
}

// The surface's quantisation: held to [0, 1] (NaN to 0), scaled, half added, truncated.
[[gnu::always_inline]] inline void quantise8(I8& q, const float* p, float scale) {
  F8 v;
  load8(v, p);
  const F8 zero{}, one = zero + 1.0f;
  v = v >= zero ? v : zero;
  v = v > one ? one : v;
  q = __builtin_convertvector(v * scale + 0.5f, I8);
}
inline std::uint32_t quantise1(float v, float scale, std::uint32_t top) {
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  const float t = v * scale + 0.5f;
  const std::uint32_t q = t != t ? 0u : static_cast<std::uint32_t>(t);
  return q < top ? q : top;
}

// Four samples by the same rule: the mask of v >= 0 is false for NaN, which becomes 0; after the
// clamp the scaled value lies in 0.5 … scale + 0.5, where truncation never passes the scale.
[[gnu::always_inline]] inline __m128i quantise4(const float* p, __m128 scale) {
  __m128 v = _mm_loadu_ps(p);
  v = _mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), v);
  v = _mm_min_ps(v, _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), _mm_set1_ps(0.5f)));
}

[[gnu::target_clones("avx2", "default")]] void quantise_row(const float* in, std::uint8_t* out, std::size_t n,
                                                            bool wide) {
  std::size_t i = 0;
  if (!wide) {
    const __m128 scale = _mm_set1_ps(255.0f);
    for (; i + 16 <= n; i += 16) {
      const __m128i a = _mm_packs_epi32(quantise4(in + i, scale), quantise4(in + i + 4, scale));
      const __m128i b = _mm_packs_epi32(quantise4(in + i + 8, scale), quantise4(in + i + 12, scale));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(quantise1(in[i], 255.0f, 255));
    return;
  }
  // Packs saturate as signed: 0 … 65535 shifted into the signed range and back.
  const __m128 scale = _mm_set1_ps(65535.0f);
  const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_sub_epi32(quantise4(in + i, scale), bias32);
    const __m128i b = _mm_sub_epi32(quantise4(in + i + 4, scale), bias32);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_xor_si128(_mm_packs_epi32(a, b), bias16));
  }
  for (; i < n; ++i) {
    const std::uint32_t q = quantise1(in[i], 65535.0f, 65535);
    out[2 * i] = static_cast<std::uint8_t>(q);
    out[2 * i + 1] = static_cast<std::uint8_t>(q >> 8);
  }
}

// Samples stored in the picture's depth and read back, as between two passes of the layer.
[[gnu::target_clones("avx2", "default")]] void round_trip_row(float* p, std::size_t n, bool wide) {
  const float scale = wide ? 65535.0f : 255.0f;
  const std::uint32_t top = wide ? 65535 : 255;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    I8 q;
    quantise8(q, p + i, scale);
    const F8 f = __builtin_convertvector(q, F8) / scale;
    std::memcpy(p + i, &f, sizeof f);
  }
  for (; i < n; ++i) p[i] = static_cast<float>(quantise1(p[i], scale, top)) / scale;
}

// out[i] = Σ_k w[k] · rows[k][i], summed from zero in tap order, 32 samples held in registers
// across the taps.
[[gnu::target_clones("avx2", "default")]] void vertical_row(const float* const* rows, const float* w,
                                                            std::size_t taps, std::size_t n, float* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    F8 a0{}, a1{}, a2{}, a3{};
    for (std::size_t k = 0; k < taps; ++k) {
      const float* r = rows[k] + i;
      const float wk = w[k];
      F8 r0, r1, r2, r3;
      load8(r0, r), load8(r1, r + 8), load8(r2, r + 16), load8(r3, r + 24);
      a0 += wk * r0;
      a1 += wk * r1;
      a2 += wk * r2;
      a3 += wk * r3;
    }
    std::memcpy(out + i, &a0, sizeof a0);
    std::memcpy(out + i + 8, &a1, sizeof a1);
    std::memcpy(out + i + 16, &a2, sizeof a2);
    std::memcpy(out + i + 24, &a3, sizeof a3);
  }
  for (; i + 8 <= n; i += 8) {
    F8 a{};
    for (std::size_t k = 0; k < taps; ++k) {
      F8 r;
      load8(r, rows[k] + i);
      a += w[k] * r;
    }
    std::memcpy(out + i, &a, sizeof a);
  }
  for (; i < n; ++i) {
    float a = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) a += w[k] * rows[k][i];
    out[i] = a;
  }
}

// A horizontal pass over outputs [o0, o1) of a row of C-sample pixels whose first is input column
// `base`: four outputs summed side by side, each in its own tap order, so that their chains of
// additions overlap. Pixels of three samples are loaded and stored four samples at a time (the
// fourth is the next pixel's, stored over again in turn), save the last, which stores its own.
template <int C>
[[gnu::always_inline]] inline void horizontal_body(const float* in, std::int32_t base, const Axis& ax,
                                                   std::size_t o0, std::size_t o1, float* out) {
  const float* weights = ax.weights.data();
  const auto at = [&](std::size_t o) { return in + static_cast<std::ptrdiff_t>(ax.start[o] - base) * C; };
  std::size_t o = o0;
  if constexpr (C == 1) {
    for (; o + 4 <= o1; o += 4) {
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t g = 0; g < 4; ++g) {
        const float* p = at(o + g);
        const float* w = weights + ax.at[o + g];
        const std::uint32_t len = ax.len[o + g];
        for (std::uint32_t k = 0; k < len; ++k) acc[g] += w[k] * p[k];
      }
      for (std::size_t g = 0; g < 4; ++g) out[o + g - o0] = acc[g];
    }
    for (; o < o1; ++o) {
      float acc = 0.0f;
      const float* p = at(o);
      const float* w = weights + ax.at[o];
      for (std::uint32_t k = 0; k < ax.len[o]; ++k) acc += w[k] * p[k];
      out[o - o0] = acc;
    }
  } else {
    constexpr std::size_t G = 4;
    for (; o + G < o1 || (C == 4 && o + G == o1); o += G) {
      F4 acc[G];
      const float* p[G];
      const float* w[G];
      std::uint32_t len[G];
      std::uint32_t common = std::numeric_limits<std::uint32_t>::max();
      for (std::size_t g = 0; g < G; ++g) {
        acc[g] = F4{};
        p[g] = at(o + g);
        w[g] = weights + ax.at[o + g];
        len[g] = ax.len[o + g];
        common = std::min(common, len[g]);
      }
      for (std::uint32_t k = 0; k < common; ++k) {
#pragma GCC unroll 4
        for (std::size_t g = 0; g < G; ++g) acc[g] += w[g][k] * load4(p[g] + C * k);
      }
      for (std::size_t g = 0; g < G; ++g) {
        for (std::uint32_t k = common; k < len[g]; ++k) acc[g] += w[g][k] * load4(p[g] + C * k);
        std::memcpy(out + (o + g - o0) * C, &acc[g], sizeof acc[g]);
      }
    }
    for (; o < o1; ++o) {
      F4 acc{};
      const float* p = at(o);
      const float* w = weights + ax.at[o];
      for (std::uint32_t k = 0; k < ax.len[o]; ++k) acc += w[k] * load4(p + C * k);
      std::memcpy(out + (o - o0) * C, &acc, C * sizeof(float));
    }
  }
}

[[gnu::target_clones("avx2", "default")]] void horizontal_row(const float* in, std::int32_t base,
                                                              const Axis& ax, std::size_t o0, std::size_t o1,
                                                              float* out, std::uint32_t colours) {
  switch (colours) {
    case 1:
      return horizontal_body<1>(in, base, ax, o0, o1, out);
    case 3:
      return horizontal_body<3>(in, base, ax, o0, o1, out);
    default:
      return horizontal_body<4>(in, base, ax, o0, o1, out);
  }
}

// Colour divided by the pass's alpha where it is short of one, as the layer's pass makes it straight.
void divide_row(float* p, std::size_t n, float a) {
  if (a == 1.0f) return;
  if (a > 1e-7f) {
    for (std::size_t i = 0; i < n; ++i) p[i] /= a;
  } else {
    std::fill_n(p, n, 0.0f);
  }
}
// The same for the columns [x0, x1) of a row whose first pixel is column x0.
void divide_columns(float* row, const Stage& s, std::size_t colours, std::uint32_t x0, std::uint32_t x1) {
  auto it =
      std::lower_bound(s.h_short.begin(), s.h_short.end(), x0,
                       [](const std::pair<std::uint32_t, float>& e, std::uint32_t x) { return e.first < x; });
  for (; it != s.h_short.end() && it->first < x1; ++it)
    divide_row(row + std::size_t{it->first - x0} * colours, colours, it->second);
}

// Per-thread rows, grown as needed and kept: fresh pages cost more to touch than the sums.
struct Scratch {
  std::vector<float> a, b;
  std::vector<const float*> rows;
};
Scratch& scratch(std::size_t floats) {
  thread_local Scratch s;
  if (s.a.size() < floats + PAD) s.a.assign(floats + PAD, 0.0f);
  if (s.b.size() < floats + PAD) s.b.assign(floats + PAD, 0.0f);
  return s;
}

// Splits [0, n) among the workers, a few ranges each.
template <class F>
void split(std::size_t n, F&& body) {
  const std::size_t grain =
      std::max<std::size_t>(1, n / (4 * std::max<std::size_t>(base::worker_count(), 1)));
  base::parallel_for_ranges(n, grain, [&](std::size_t b, std::size_t e) { body(b, e); });
}

}  // namespace

struct OpaqueResize::Plan {
  std::uint32_t w = 0, h = 0, nw = 0, nh = 0;
  Road road = Road::Copy;
  std::vector<Stage> stages;

  // The window of the vertical pass's input rows [lo, hi), `stride` floats apart, for the samples
  // of `colours` and `wide`; bands that follow on from the last keep it.
  std::mutex lock;
  std::vector<float> window;
  std::uint32_t lo = 0, hi = 0, next_y = 0, colours = 0;
  bool wide = false;
  std::size_t stride = 0, capacity = 0;

  const Stage& vstage() const { return road == Road::VThenH ? stages.front() : stages.back(); }
};

std::optional<OpaqueResize> OpaqueResize::make(std::uint32_t width, std::uint32_t height,
                                               std::uint32_t new_width, std::uint32_t new_height,
                                               ResampleMethod method) {
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0) return std::nullopt;
  auto plan = std::make_shared<Plan>();
  plan->w = width, plan->h = height, plan->nw = new_width, plan->nh = new_height;
  OpaqueResize out;
  out.plan_ = plan;
  if (width == new_width && height == new_height) return out;
  const double sx = new_width / double(width), sy = new_height / double(height);
  if (method == PreserveDetails && std::max(sx, sy) > 1) return std::nullopt;
  std::uint32_t cw = width, ch = height;
  for (const Pass& pass : passes_for(method, sx, sy)) {
    Stage s;
    if (pass.sx != 1) {
      s.h = axis_of(pass.h, pass.sx, cw, new_width);
      if (!s.h) return std::nullopt;
      cw = new_width;
    }
    if (pass.sy != 1) {
      s.v = axis_of(pass.v, pass.sy, ch, new_height);
      if (!s.v) return std::nullopt;
      ch = new_height;
    }
    s.slack = pass_slack(s.h ? s.h->reach : Reach{}, s.v ? s.v->reach : Reach{});
    for (std::uint32_t x = 0; s.h && x < new_width; ++x) {
      const float a = s.h->sum[x];
      s.h_opaque &= a == 1.0f;
      if (held(a, s) != 1.0f) s.h_short.emplace_back(x, held(a, s));
    }
    if (s.h || s.v) plan->stages.push_back(std::move(s));
  }
  if (cw != new_width || ch != new_height) return std::nullopt;
  const auto& st = plan->stages;
  if (st.size() == 1) {
    plan->road = st[0].h && st[0].v ? Road::HV : st[0].h ? Road::H : Road::V;
  } else if (st.size() == 2 && st[0].v && !st[0].h && st[1].h && !st[1].v) {
    plan->road = Road::VThenH;
  } else if (st.size() == 2 && st[0].h && !st[0].v && st[1].v && !st[1].h) {
    plan->road = Road::HThenV;
  } else if (!st.empty()) {
    return std::nullopt;
  }
  return out;
}

std::uint32_t OpaqueResize::width() const noexcept {
  return plan_->nw;
}
std::uint32_t OpaqueResize::height() const noexcept {
  return plan_->nh;
}

std::pair<std::uint32_t, std::uint32_t> OpaqueResize::source_rows(std::uint32_t y0, std::uint32_t y1) const {
  const Plan& p = *plan_;
  y1 = std::min(y1, p.nh);
  if (y0 >= y1) return {0, 0};
  if (p.road == Road::Copy || p.road == Road::H) return {y0, y1};
  const Axis& v = *p.vstage().v;
  std::int32_t first = v.start[y0], last = first;
  for (std::uint32_t y = y0; y < y1; ++y) {
    first = std::min(first, v.start[y]);
    last = std::max(last, v.start[y] + static_cast<std::int32_t>(v.len[y]));
  }
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
}

bool OpaqueResize::rows(const blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                        std::span<std::uint8_t> out) const {
  Plan& p = *plan_;
  const std::size_t c = in.colours, bps = in.wide ? 2 : 1;
  if ((c != 1 && c != 3 && c != 4) || in.width != p.w || in.height != p.h || y0 > y1 || y1 > p.nh)
    return false;
  const std::size_t in_row = std::size_t{p.w} * c * bps, out_row = std::size_t{p.nw} * c * bps;
  if (out.size() != std::size_t{y1 - y0} * out_row || in.bytes.size() % in_row != 0) return false;
  if (y0 == y1) return true;
  const auto [s0, s1] = source_rows(y0, y1);
  const std::uint64_t have = in.bytes.size() / in_row;
  if (s0 < in.first || s1 > in.first + have) return false;
  const auto source = [&](std::uint32_t j) { return in.bytes.data() + std::size_t{j - in.first} * in_row; };
  const auto output = [&](std::uint32_t y) { return out.data() + std::size_t{y - y0} * out_row; };
  const bool wide = in.wide;
  const auto colours = static_cast<std::uint32_t>(c);
  const std::size_t src_floats = std::size_t{p.w} * c, out_floats = std::size_t{p.nw} * c;

  std::lock_guard lock(p.lock);
  // Memory the window or a worker's rows cannot have gives the road up; the next band starts afresh.
  try {
    if (p.road == Road::Copy) {
      for (std::uint32_t y = y0; y < y1; ++y) std::memcpy(output(y), source(y), out_row);
      return true;
    }
    if (p.road == Road::H) {
      const Stage& s = p.stages.front();
      split(y1 - y0, [&](std::size_t b, std::size_t e) {
        Scratch& t = scratch(std::max(src_floats, out_floats));
        for (std::size_t i = b; i < e; ++i) {
          const auto y = static_cast<std::uint32_t>(y0 + i);
          decode_row(source(y), t.a.data(), src_floats, wide);
          horizontal_row(t.a.data(), 0, *s.h, 0, p.nw, t.b.data(), colours);
          divide_columns(t.b.data(), s, c, 0, p.nw);
          quantise_row(t.b.data(), output(y), out_floats, wide);
        }
      });
      return true;
    }

    // The rows the vertical pass reads, held in a ring: the source's own, or the source's after the
    // horizontal pass.
    const Stage& vs = p.vstage();
    const Axis& v = *vs.v;
    const bool h_first = p.road == Road::HV || p.road == Road::HThenV;
    const std::size_t window_floats = h_first ? out_floats : src_floats;
    const std::size_t stride = window_floats + PAD;
    if (p.colours != colours || p.wide != wide || p.stride != stride || p.next_y != y0) {
      p.colours = colours, p.wide = wide, p.stride = stride;
      p.capacity = std::max<std::size_t>(v.longest + 1, WINDOW_BYTES / (stride * sizeof(float)));
      if (p.window.size() != p.capacity * stride) {
        p.window.clear();
        p.window.shrink_to_fit();
        p.window.assign(p.capacity * stride, 0.0f);
      }
      p.lo = p.hi = 0;
    }
    p.next_y = y1;
    const auto window_row = [&](std::uint32_t j) {
      return p.window.data() + std::size_t{j % p.capacity} * stride;
    };
    const Stage& first = p.stages.front();
    const std::size_t big = std::max(src_floats, out_floats);

    // Output row y over columns [x0, x1) (all of them for a second pass along the rows) from the
    // window, into `out`.
    const auto vertical = [&](std::uint32_t y, std::size_t x0, std::size_t x1, Scratch& t) {
      const bool whole_rows = p.road == Road::VThenH;
      const std::size_t floats = (whole_rows ? p.w : x1 - x0) * c;
      const std::uint32_t len = v.len[y];
      if (t.rows.size() < len) t.rows.resize(len);
      for (std::uint32_t k = 0; k < len; ++k)
        t.rows[k] = window_row(static_cast<std::uint32_t>(v.start[y]) + k) + x0 * c;
      const float* w = v.weights.data() + v.at[y];
      vertical_row(t.rows.data(), w, len, floats, t.a.data());
      if (p.road == Road::HV && !vs.h_opaque) {
        // The alpha of each pixel: its column's horizontal alpha through the vertical taps.
        const Axis& h = *vs.h;
        for (std::size_t x = x0; x < x1; ++x) {
          float a = 0.0f;
          for (std::uint32_t k = 0; k < len; ++k) a += w[k] * h.sum[x];
          divide_row(t.a.data() + (x - x0) * c, c, held(a, vs));
        }
      } else {
        divide_row(t.a.data(), floats, held(v.sum[y], vs));
      }
      if (whole_rows) {
        const Stage& hs = p.stages.back();
        round_trip_row(t.a.data(), src_floats, wide);
        horizontal_row(t.a.data(), 0, *hs.h, 0, p.nw, t.b.data(), colours);
        divide_columns(t.b.data(), hs, c, 0, p.nw);
        quantise_row(t.b.data(), output(y), out_floats, wide);
      } else {
        quantise_row(t.a.data(), output(y) + x0 * c * bps, floats, wide);
      }
    };

    // Strips of columns, two a worker or more, each a task that makes its columns of the window's
    // new rows and then of the output rows: one pass over the pool for a band, and the strips of
    // the rows a task reads stay in its core's cache.
    const std::size_t workers = std::max<std::size_t>(base::worker_count(), 1);
    const std::size_t strip =
        workers == 1 ? STRIP_PIXELS
                     : std::clamp<std::size_t>((p.nw + 2 * workers - 1) / (2 * workers), 64, STRIP_PIXELS);
    const std::size_t strips = (p.nw + strip - 1) / strip;

    for (std::uint32_t ya = y0; ya < y1;) {
      // The band's rows whose inputs fit in the window together.
      std::uint32_t need_lo = static_cast<std::uint32_t>(v.start[ya]), need_hi = need_lo, yb = ya;
      while (yb < y1) {
        const auto lo = std::min(need_lo, static_cast<std::uint32_t>(v.start[yb]));
        const auto hi = std::max(need_hi, static_cast<std::uint32_t>(v.start[yb]) + v.len[yb]);
        if (yb > ya && hi - lo > p.capacity) break;
        need_lo = lo, need_hi = hi;
        ++yb;
      }
      // Rows above the window's new top go: their places in the ring take the new rows.
      if (need_lo >= p.hi || need_lo < p.lo) {
        p.lo = p.hi = need_lo;
      } else {
        p.lo = need_lo;
      }
      const std::uint32_t fresh = p.hi;
      if (p.road == Road::VThenH) {
        // The second pass needs whole rows: the new source rows first, then the output rows.
        split(need_hi - fresh, [&](std::size_t b, std::size_t e) {
          for (std::size_t i = b; i < e; ++i) {
            const auto j = static_cast<std::uint32_t>(fresh + i);
            decode_row(source(j), window_row(j), src_floats, wide);
          }
        });
        split(yb - ya, [&](std::size_t b, std::size_t e) {
          Scratch& t = scratch(big);
          for (std::size_t i = b; i < e; ++i) vertical(static_cast<std::uint32_t>(ya + i), 0, p.nw, t);
        });
      } else {
        base::parallel_for(strips, [&](std::size_t task) {
          Scratch& t = scratch(big);
          const std::size_t x0 = task * strip, x1 = std::min<std::size_t>(p.nw, x0 + strip);
          // The source columns the strip's horizontal taps read.
          std::int32_t a = 0, b = 0;
          if (h_first) {
            const Axis& h = *first.h;
            a = h.start[x0], b = a;
            for (std::size_t x = x0; x < x1; ++x)
              b = std::max(b, h.start[x] + static_cast<std::int32_t>(h.len[x]));
          }
          for (std::uint32_t j = fresh; j < need_hi; ++j) {
            float* dst = window_row(j) + x0 * c;
            if (!h_first) {
              decode_row(source(j) + x0 * c * bps, dst, (x1 - x0) * c, wide);
              continue;
            }
            decode_row(source(j) + static_cast<std::size_t>(a) * c * bps, t.a.data(),
                       static_cast<std::size_t>(b - a) * c, wide);
            horizontal_row(t.a.data(), a, *first.h, x0, x1, dst, colours);
            if (p.road == Road::HThenV) {
              divide_columns(dst, first, c, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x1));
              round_trip_row(dst, (x1 - x0) * c, wide);
            }
          }
          for (std::uint32_t y = ya; y < yb; ++y) vertical(y, x0, x1, t);
        });
      }
      p.hi = need_hi;
      ya = yb;
    }
    return true;
  } catch (const std::bad_alloc&) {
    p.next_y = std::numeric_limits<std::uint32_t>::max();
    return false;
  }
}

}  // namespace ostrel::algo::resample
