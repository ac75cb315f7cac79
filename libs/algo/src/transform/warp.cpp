#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <immintrin.h>

#include "filters/pixel_ops.hpp"
#include "ostrel/algo/resample.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/algo/transform/affine_band.hpp"
#include "ostrel/base/cpu.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/tile.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::algo::transform {
namespace {

using color::SampleType;
using raster::AllocationError;
using raster::Surface;
using raster::Tile;

constexpr double CLAMP = 1048576.0;  // 2^20

// Keys' cubic with a = −0.75, for d in [0, 2].
inline double keys(double d) noexcept {
  if (d <= 1) return (1.25 * d - 2.25) * d * d + 1;
  if (d <= 2) return -0.75 * (((d - 5) * d + 8) * d - 4);
  return 0;
}

std::int32_t sat(double v) noexcept {
  if (!(v > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::int32_t sat_add(std::int32_t a, std::int32_t b) noexcept {
  return sat(static_cast<double>(a) + b);
}

// Floats of one output tile into the tile's bytes, one sample type for the whole tile.
template <SampleType S>
void encode(const float* in, std::size_t count, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const float v = in[i];
    if constexpr (S == SampleType::U8) {
      out[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : static_cast<std::uint8_t>(v * 255.0f + 0.5f);
    } else if constexpr (S == SampleType::U16) {
      const std::uint16_t s = !(v > 0.0f) ? 0 : v >= 1.0f ? 65535 : static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
      out[2 * i] = static_cast<std::uint8_t>(s & 0xff);
      out[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
    } else {
      std::memcpy(out + 4 * i, &v, 4);
    }
  }
}

using D4 = double __attribute__((vector_size(32)));
using F4 = float __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));
using B8 = std::uint8_t __attribute__((vector_size(8)));
using B4 = std::uint8_t __attribute__((vector_size(4)));
using H4 = std::uint16_t __attribute__((vector_size(8)));

// encode<U8> eight samples at a time, each rounded exactly as there.
[[gnu::always_inline]] inline void encode_u8_body(const float* in, std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    F8 v;
    std::memcpy(&v, in + i, sizeof v);
    const I8 inside = v > 0.0f && v < 1.0f;
    // Only samples in (0, 1) are converted; the others are set apart first.
    const F8 unit = inside ? v : F8{};
    I8 q = __builtin_convertvector(unit * 255.0f + 0.5f, I8);
    q = inside ? q : v >= 1.0f ? I8{} + 255 : I8{};
    const B8 bytes = __builtin_convertvector(q, B8);
    std::memcpy(out + i, &bytes, sizeof bytes);
  }
  encode<SampleType::U8>(in + i, count - i, out + i);
}
[[gnu::target("default")]] void encode_u8(const float* in, std::size_t count, std::uint8_t* out) {
  encode_u8_body(in, count, out);
}
[[gnu::target("avx2")]] void encode_u8(const float* in, std::size_t count, std::uint8_t* out) {
  encode_u8_body(in, count, out);
}

// Room for a window of four-sample pixels as four-double vectors, at a 32-byte boundary (a vector
// of D4 need not lie at one: the allocator does not see the vector type's alignment).
struct WideWindow {
  std::vector<double> room;
  D4* at(std::size_t pixels) {
    room.resize(4 * pixels + 4);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(room.data());
    return reinterpret_cast<D4*>(room.data() + ((32 - address % 32) % 32) / sizeof(double));
  }
};

struct Scratch {
  std::vector<float> source;
  WideWindow wide;  // four-sample pixels of `source` as doubles, for the affine taps
  std::vector<float> out;
};

// How far the source moves for a step of one output pixel across and down, measured at the centre
// of the output tile `t`: the scale of a tile's edge coverage (1 where the map gives none).
std::pair<double, double> edge_scale(const Homography& n, const geom::Rect& t) noexcept {
  const std::int64_t cx2 = (static_cast<std::int64_t>(t.x0) + t.x1) / 2, cy2 = (static_cast<std::int64_t>(t.y0) + t.y1) / 2;
  const geom::Point p0 = n.apply({double(cx2), double(cy2)});
  const geom::Point pxx = n.apply({double(cx2) + 1, double(cy2)}), pyy = n.apply({double(cx2), double(cy2) + 1});
  double fx = std::abs(pxx.x - p0.x) + std::abs(pyy.x - p0.x);
  double fy = std::abs(pxx.y - p0.y) + std::abs(pyy.y - p0.y);
  if (!std::isfinite(fx) || fx <= 1e-12) fx = 1;
  if (!std::isfinite(fy) || fy <= 1e-12) fy = 1;
  return {fx, fy};
}

// The tile's corners clipped to sign · w(q) − inv_max ≥ 0 (at most five corners).
int clip_tile(const geom::Rect& t, const Homography& n, double sign, double inv_max, geom::Point* out) noexcept {
  const geom::Point in[4] = {{double(t.x0), double(t.y0)},
                             {double(t.x1), double(t.y0)},
                             {double(t.x1), double(t.y1)},
                             {double(t.x0), double(t.y1)}};
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    const geom::Point a = in[i], b = in[(i + 1) % 4];
    const double f0 = sign * n.w(a.x, a.y) - inv_max, f1 = sign * n.w(b.x, b.y) - inv_max;
    if (f0 >= 0) out[count++] = a;
    if ((f0 >= 0) != (f1 >= 0)) {
      const double k = f0 / (f0 - f1);
      if (count < 8) out[count++] = {a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k};
    }
  }
  return count;
}

// An affine inverse map (no perspective row) makes every pixel's source point a sum of per-row and
// per-column terms and needs no horizon test; its rows are made here, a tile row per call, with the
// products, sums and their order exactly those of the general loop below, so the bytes are the same.
struct AffineTile {
  const float* src = nullptr;  // the premultiplied source window `read`, `channels` samples a pixel
  const D4* wide = nullptr;    // the same as doubles, where pixels have four samples
  geom::Rect read;
  geom::Rect rect;     // the source rectangle
  const double* n = nullptr;  // the inverse map's first two rows
  double fx = 1, fy = 1;      // source pixels per output pixel, for the edge coverage
  std::size_t channels = 0;
};

// The straight samples of one pixel from its premultiplied sums (its alpha clamped to 0..1); false,
// and nothing written, where no alpha is left.
inline bool straight_from_sums(const double* acc, std::size_t channels, float* out) noexcept {
  const std::size_t colour = channels - 1;
  const double alpha = std::clamp(acc[colour], 0.0, 1.0);
  if (!(alpha > 0)) return false;
  for (std::size_t c = 0; c < colour; ++c) out[c] = static_cast<float>(acc[c] / alpha);
  out[colour] = static_cast<float>(alpha);
  return true;
}

// One output pixel's source point as the taps see it: the first tap's sample (or none where a tap
// falls outside the rectangle or the window, which the clamped road below reads), its weights and
// its coverage. Plain data that `locate` fills whole: no constructor runs per pixel.
template <int Taps>
struct Point4 {
  std::ptrdiff_t first;  // the first tap's pixel in the window
  double wx[Taps], wy[Taps];
  double cov;
  std::int32_t ix, iy;
};

// The sums of G pixels whose taps all lie inside, interleaved so that each pixel's chain of
// additions (in the general loop's order) overlaps the others' rather than waiting on itself.
template <int Taps, int G>
[[gnu::always_inline]] inline void sum4(const Point4<Taps>* px, const D4* wide, std::size_t stride, D4* acc) {
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) acc[g] = D4{0, 0, 0, 0};
#pragma GCC unroll 4
  for (int j = 0; j < Taps; ++j) {
#pragma GCC unroll 4
    for (int i = 0; i < Taps; ++i) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const double wgt = px[g].wx[i] * px[g].wy[j];
        acc[g] += D4{wgt, wgt, wgt, wgt} * wide[px[g].first + static_cast<std::ptrdiff_t>(j * stride + i)];
      }
    }
  }
}

// Pixels [x0, x1) of output row y into `dst`; whether any came out with alpha. `Edge` for tiles
// whose source footprint comes near the rectangle's border: only those test each pixel against it
// and scale by its coverage (elsewhere the coverage is exactly 1 and the test always passes).
// C = 4 keeps a pixel's four sums in one vector; C = 0 takes the channel count from the tile.
template <int Taps, int C, bool Edge>
[[gnu::always_inline]] inline bool affine_row_body(const AffineTile& a, std::int32_t y, std::int32_t x0,
                                                   std::int32_t x1, float* dst) {
  const std::size_t channels = C > 0 ? static_cast<std::size_t>(C) : a.channels;
  const geom::Rect& r = a.rect;
  const geom::Rect& read = a.read;
  const std::size_t rw = static_cast<std::size_t>(read.width());
  // Taps inside both the rectangle and the window need neither the clamp nor the window test.
  const std::int32_t lo_x = std::max(r.x0, read.x0), hi_x = std::min(r.x1, read.x1) - (Taps - 1);
  const std::int32_t lo_y = std::max(r.y0, read.y0), hi_y = std::min(r.y1, read.y1) - (Taps - 1);
  constexpr std::int32_t first = Taps == 4 ? -1 : 0;
  const double qy = y + 0.5;
  const double ry = a.n[1] * qy, ryy = a.n[4] * qy;
  bool any = false;

  // Where x's source point lies and how it is weighed; false when it is outside the rectangle.
  const auto locate = [&](std::int32_t x, Point4<Taps>& pt) __attribute__((always_inline)) {
    const double qx = x + 0.5;
    const double sx = ((a.n[0] * qx + ry) + a.n[2]) - 0.5, sy = ((a.n[3] * qx + ryy) + a.n[5]) - 0.5;
    if constexpr (Edge) {
      if (!(sx >= r.x0 - 1) || !(sy >= r.y0 - 1) || !(sx <= r.x1) || !(sy <= r.y1)) return false;
    }
    const double flx = std::floor(sx), fly = std::floor(sy);
    const double tx = sx - flx, ty = sy - fly;
    pt.ix = static_cast<std::int32_t>(flx) + first, pt.iy = static_cast<std::int32_t>(fly) + first;
    if constexpr (Taps == 2) {
      pt.wx[0] = 1 - tx, pt.wx[1] = tx, pt.wy[0] = 1 - ty, pt.wy[1] = ty;
    } else {
      pt.wx[0] = keys(1 + tx), pt.wx[1] = keys(tx), pt.wx[2] = keys(1 - tx), pt.wx[3] = keys(2 - tx);
      pt.wy[0] = keys(1 + ty), pt.wy[1] = keys(ty), pt.wy[2] = keys(1 - ty), pt.wy[3] = keys(2 - ty);
    }
    pt.first = pt.ix >= lo_x && pt.ix < hi_x && pt.iy >= lo_y && pt.iy < hi_y
                   ? static_cast<std::ptrdiff_t>(static_cast<std::size_t>(pt.iy - read.y0) * rw +
                                                 static_cast<std::size_t>(pt.ix - read.x0))
                   : -1;
    if constexpr (Edge) {
      const double ex = sx + 0.5, ey = sy + 0.5;
      const double dx = std::min(ex - r.x0, r.x1 - ex), dy = std::min(ey - r.y0, r.y1 - ey);
      pt.cov = std::clamp(dx / a.fx + 0.5, 0.0, 1.0) * std::clamp(dy / a.fy + 0.5, 0.0, 1.0);
    } else {
      pt.cov = 1;
    }
    return true;
  };
  // The sums of one pixel, any channel count, its taps clamped to the rectangle and those outside
  // the window left out.
  const auto sum_one = [&](const Point4<Taps>& pt, double* acc) __attribute__((always_inline)) {
    for (std::size_t c = 0; c < channels; ++c) acc[c] = 0;
    for (std::int32_t j = 0; j < Taps; ++j) {
      for (std::int32_t i = 0; i < Taps; ++i) {
        std::size_t at;
        if (pt.first >= 0) {
          at = static_cast<std::size_t>(pt.first) + static_cast<std::size_t>(j) * rw + static_cast<std::size_t>(i);
        } else {
          const std::int32_t yy = std::clamp(pt.iy + j, r.y0, r.y1 - 1), xx = std::clamp(pt.ix + i, r.x0, r.x1 - 1);
          if (xx < read.x0 || yy < read.y0 || xx >= read.x1 || yy >= read.y1) continue;
          at = static_cast<std::size_t>(yy - read.y0) * rw + static_cast<std::size_t>(xx - read.x0);
        }
        const double wgt = pt.wx[i] * pt.wy[j];
        // Four-sample pixels are read as the doubles they widen to exactly: the products are the same.
        if constexpr (C == 4) {
          const D4 p = a.wide[at];
          for (std::size_t c = 0; c < 4; ++c) acc[c] += wgt * p[c];
        } else {
          const float* p = a.src + at * channels;
          for (std::size_t c = 0; c < channels; ++c) acc[c] += wgt * p[c];
        }
      }
    }
  };
  // The straight samples of one pixel from its premultiplied sums.
  const auto finish = [&](double cov, double* acc, float* out) __attribute__((always_inline)) {
    if constexpr (Edge) {
      for (std::size_t c = 0; c < channels; ++c) acc[c] *= cov;
    }
    any |= straight_from_sums(acc, channels, out);
  };

  if constexpr (C != 4) {
    Point4<Taps> pt;
    double acc[8];
    for (std::int32_t x = x0; x < x1; ++x, dst += channels) {
      if (!locate(x, pt)) continue;
      sum_one(pt, acc);
      finish(pt.cov, acc, dst);
    }
    return any;
  } else {
    constexpr int G = 4;
    const std::size_t stride = rw;
    Point4<Taps> group[G];
    float* at[G];
    for (std::int32_t x = x0; x < x1;) {
      int count = 0;
      // Pixels whose taps all lie inside go in groups; the others are made one by one.
      for (; x < x1 && count < G; ++x, dst += 4) {
        Point4<Taps>& pt = group[count];
        if (!locate(x, pt)) continue;
        if (pt.first >= 0) {
          at[count++] = dst;
          continue;
        }
        double acc[4];
        sum_one(pt, acc);
        finish(pt.cov, acc, dst);
      }
      D4 acc[G];
      if (count == G) {
        sum4<Taps, G>(group, a.wide, stride, acc);
      } else {
        for (int g = 0; g < count; ++g) sum4<Taps, 1>(group + g, a.wide, stride, acc + g);
      }
      for (int g = 0; g < count; ++g) {
        if constexpr (Edge) acc[g] *= D4{group[g].cov, group[g].cov, group[g].cov, group[g].cov};
        const double alpha = std::clamp(acc[g][3], 0.0, 1.0);
        if (!(alpha > 0)) continue;
        F4 out = __builtin_convertvector(acc[g] / D4{alpha, alpha, alpha, alpha}, F4);
        out[3] = static_cast<float>(alpha);
        std::memcpy(at[g], &out, sizeof out);
        any = true;
      }
    }
    return any;
  }
}

template <int Taps, int C>
[[gnu::always_inline]] inline bool affine_row_edge(const AffineTile& a, bool edge, std::int32_t y, std::int32_t x0,
                                                   std::int32_t x1, float* dst) {
  return edge ? affine_row_body<Taps, C, true>(a, y, x0, x1, dst) : affine_row_body<Taps, C, false>(a, y, x0, x1, dst);
}

[[gnu::always_inline]] inline bool affine_row_any(const AffineTile& a, bool cubic, bool edge, std::int32_t y,
                                                  std::int32_t x0, std::int32_t x1, float* dst) {
  if (a.channels == 4)
    return cubic ? affine_row_edge<4, 4>(a, edge, y, x0, x1, dst) : affine_row_edge<2, 4>(a, edge, y, x0, x1, dst);
  return cubic ? affine_row_edge<4, 0>(a, edge, y, x0, x1, dst) : affine_row_edge<2, 0>(a, edge, y, x0, x1, dst);
}

// Picked once per row by the processor: four double sums in one AVX2 register, or two SSE2 halves.
[[gnu::target("default")]] bool affine_row(const AffineTile& a, bool cubic, bool edge, std::int32_t y, std::int32_t x0,
                                           std::int32_t x1, float* dst) {
  return affine_row_any(a, cubic, edge, y, x0, x1, dst);
}
[[gnu::target("avx2")]] bool affine_row(const AffineTile& a, bool cubic, bool edge, std::int32_t y, std::int32_t x0,
                                        std::int32_t x1, float* dst) {
  return affine_row_any(a, cubic, edge, y, x0, x1, dst);
}

// The bicubic affine row of four-sample pixels whose taps all lie inside the rectangle and the
// window (a tile whose footprint keeps the taps' margin from every edge), four pixels at a time:
// their source points, weights and the products of the weights in vectors, each lane the same
// operations in the same order as affine_row_body gives its pixel, so the bytes are the same. A
// group that strays from the window after all is made by affine_row, tested against the edges where
// `edge` says the tile comes near them.
[[gnu::target("avx2")]] bool cubic_row_inside(const AffineTile& a, bool edge, std::int32_t y, std::int32_t x0,
                                              std::int32_t x1, float* dst) {
  const geom::Rect& r = a.rect;
  const geom::Rect& read = a.read;
  const std::size_t rw = static_cast<std::size_t>(read.width());
  const std::int32_t lo_x = std::max(r.x0, read.x0), hi_x = std::min(r.x1, read.x1) - 3;
  const std::int32_t lo_y = std::max(r.y0, read.y0), hi_y = std::min(r.y1, read.y1) - 3;
  const double qy = y + 0.5;
  const double ry = a.n[1] * qy, ryy = a.n[4] * qy;
  // keys() with its side of 1 known: tx lies in [0, 1], so tx and 1 − tx are at most 1 and 1 + tx
  // and 2 − tx at least 1, where they are 1 only by rounding and keys(1) is (+)0.
  // The row's own target on each, so that their vectors pass as AVX registers; capturing, so that no
  // plain function, which would not take the target, is made of them.
  const auto near = [&](D4 d) __attribute__((always_inline, target("avx2"))) {
    return (1.25 * d - 2.25) * d * d + 1;
  };
  const auto far = [&](D4 d) __attribute__((always_inline, target("avx2"))) {
    return -0.75 * (((d - 5) * d + 8) * d - 4);
  };
  const auto keys4 = [&](D4 tx, D4* w) __attribute__((always_inline, target("avx2"))) {
    const D4 d0 = 1 + tx, d3 = 2 - tx;
    w[0] = d0 <= 1 ? D4{} : far(d0);
    w[1] = near(tx), w[2] = near(1 - tx);
    w[3] = d3 <= 1 ? D4{} : far(d3);
  };
  const __m128i lo_xv = _mm_set1_epi32(lo_x), hi_xv = _mm_set1_epi32(hi_x);
  const __m128i lo_yv = _mm_set1_epi32(lo_y), hi_yv = _mm_set1_epi32(hi_y);
  const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(rw * sizeof(D4));
  const char* const window = reinterpret_cast<const char*>(a.wide);
  __m256d seen = _mm256_setzero_pd();
  bool any = false;
  std::int32_t x = x0;
  for (; x + 4 <= x1; x += 4, dst += 16) {
    const D4 qx = D4{double(x), double(x + 1), double(x + 2), double(x + 3)} + 0.5;
    const D4 sx = ((a.n[0] * qx + ry) + a.n[2]) - 0.5, sy = ((a.n[3] * qx + ryy) + a.n[5]) - 0.5;
    const D4 flx = _mm256_floor_pd(sx), fly = _mm256_floor_pd(sy);
    const D4 tx = sx - flx, ty = sy - fly;
    const __m128i px = _mm_sub_epi32(_mm256_cvttpd_epi32(flx), _mm_set1_epi32(1));
    const __m128i py = _mm_sub_epi32(_mm256_cvttpd_epi32(fly), _mm_set1_epi32(1));
    // px ≥ lo_x, px < hi_x, py ≥ lo_y and py < hi_y in every lane.
    const __m128i inside = _mm_and_si128(_mm_andnot_si128(_mm_cmpgt_epi32(lo_xv, px), _mm_cmpgt_epi32(hi_xv, px)),
                                         _mm_andnot_si128(_mm_cmpgt_epi32(lo_yv, py), _mm_cmpgt_epi32(hi_yv, py)));
    if (_mm_movemask_ps(_mm_castsi128_ps(inside)) != 0xf) [[unlikely]] {
      any |= affine_row(a, true, edge, y, x, x + 4, dst);
      continue;
    }
    alignas(16) std::int32_t ix[4], iy[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_sub_epi32(px, _mm_set1_epi32(read.x0)));
    _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm_sub_epi32(py, _mm_set1_epi32(read.y0)));
    const char* p[4];
    for (int g = 0; g < 4; ++g)
      p[g] = window + (static_cast<std::ptrdiff_t>(iy[g]) * static_cast<std::ptrdiff_t>(rw) + ix[g]) *
                          static_cast<std::ptrdiff_t>(sizeof(D4));
    D4 wx[4], wy[4];
    keys4(tx, wx);
    keys4(ty, wy);
    alignas(32) double wgt[16][4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        const D4 w = wx[i] * wy[j];
        std::memcpy(wgt[j * 4 + i], &w, sizeof w);
      }
    // Each weight is broadcast from memory below, a load rather than a shuffle on the FP pipes
    // that the products and sums need.
    asm volatile("" : : "r"(wgt) : "memory");
    __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
          const __m256d w = _mm256_broadcast_sd(&wgt[j * 4 + i][g]);
          // A vector of D4 need not lie at a 32-byte boundary: each tap is loaded as unaligned.
          const __m256d v = _mm256_loadu_pd(reinterpret_cast<const double*>(p[g] + j * row_bytes + i * 32));
          acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(w, v));
        }
      }
    }
    // The straight samples: the sums over their alpha clamped to 0..1 (a division by one is the sums
    // as they are), that alpha last, with no branch on it; a pixel with no alpha left (a NaN sum
    // too) is written as the zero it was.
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      const __m256d alpha = _mm256_min_pd(_mm256_max_pd(_mm256_permute4x64_pd(acc[g], 0xff), zero), one);
      const __m256d shown = _mm256_cmp_pd(alpha, zero, _CMP_GT_OQ);
      const __m256d straight = _mm256_blend_pd(_mm256_div_pd(acc[g], alpha), alpha, 0x8);
      seen = _mm256_or_pd(seen, shown);
      _mm_storeu_ps(dst + 4 * g, _mm256_cvtpd_ps(_mm256_and_pd(straight, shown)));
    }
  }
  any |= _mm256_movemask_pd(seen) != 0;
  if (x < x1) any |= affine_row(a, true, edge, y, x, x1, dst);
  return any;
}

// The pixels [lo, hi) of row y whose source points lie far enough inside the rectangle and the
// window for every tap to fall in both and the edge coverage to be exactly 1, where the pixels
// inside the tile's footprint keep a margin of a source pixel on every side (an empty span where
// none do). Such a pixel comes out of the edge road as it does out of the inside one.
std::pair<std::int32_t, std::int32_t> inside_span(const AffineTile& a, std::int32_t y, std::int32_t x0,
                                                  std::int32_t x1) noexcept {
  const geom::Rect& r = a.rect;
  const geom::Rect& read = a.read;
  const double lo_x = std::max(r.x0, read.x0), hi_x = std::min(r.x1, read.x1);
  const double lo_y = std::max(r.y0, read.y0), hi_y = std::min(r.y1, read.y1);
  // The taps of a point s reach floor(s) − 1 … floor(s) + 2; its coverage is 1 from half the
  // footprint inside the rectangle's edge on. One source pixel more on each side for the rounding.
  const double sx_lo = std::max(lo_x + 1, r.x0 + 0.5 * a.fx - 0.5) + 1;
  const double sx_hi = std::min(hi_x - 3, r.x1 - 0.5 * a.fx - 0.5) - 1;
  const double sy_lo = std::max(lo_y + 1, r.y0 + 0.5 * a.fy - 0.5) + 1;
  const double sy_hi = std::min(hi_y - 3, r.y1 - 0.5 * a.fy - 0.5) - 1;
  const double qy = y + 0.5;
  // The source point of pixel x is (base + step · x) on each axis.
  const double bx = (a.n[0] * 0.5 + a.n[1] * qy) + a.n[2] - 0.5, by = (a.n[3] * 0.5 + a.n[4] * qy) + a.n[5] - 0.5;
  double from = x0, to = x1;
  const auto keep = [&](double base, double step, double lo, double hi) {
    if (!(lo <= hi)) {
      to = from;
    } else if (step == 0) {
      if (!(base >= lo && base <= hi)) to = from;
    } else {
      double t0 = (lo - base) / step, t1 = (hi - base) / step;
      if (step < 0) std::swap(t0, t1);
      from = std::max(from, t0), to = std::min(to, t1);
    }
  };
  keep(bx, a.n[0], sx_lo, sx_hi);
  keep(by, a.n[3], sy_lo, sy_hi);
  if (!(from < to)) return {x0, x0};
  const std::int32_t lo = static_cast<std::int32_t>(std::ceil(from)) + 1;
  const std::int32_t hi = static_cast<std::int32_t>(std::floor(to));
  return lo < hi ? std::pair{lo, hi} : std::pair{x0, x0};
}

// A bicubic row of four-sample pixels on an AVX2 processor: in a tile that comes near the edges, the
// pixels of the row's inside span through the vector road and only those beside it tested one by one.
[[gnu::target("avx2")]] bool cubic_row(const AffineTile& a, bool edge, std::int32_t y, std::int32_t x0,
                                       std::int32_t x1, float* dst) {
  if (!edge) return cubic_row_inside(a, false, y, x0, x1, dst);
  const auto [lo, hi] = inside_span(a, y, x0, x1);
  if (hi - lo < 8) return affine_row(a, true, true, y, x0, x1, dst);
  const std::size_t before = static_cast<std::size_t>(lo - x0) * 4;
  bool any = affine_row(a, true, true, y, x0, lo, dst);
  any |= cubic_row_inside(a, true, y, lo, hi, dst + before);
  any |= affine_row(a, true, true, y, hi, x1, dst + static_cast<std::size_t>(hi - x0) * 4);
  return any;
}

using base::has_avx2;

}  // namespace

std::expected<Surface, AllocationError> warp(const Surface& input, const geom::Rect& source_rect, const Homography& h,
                                             Interp interp, const std::optional<geom::Rect>& focus,
                                             const Interrupt& interrupt) {
  color::PixelFormat format = input.format();
  std::optional<Surface> converted;
  if (!format.alpha) {
    format.alpha = true;
    auto c = input.try_convert(format);
    if (!c) return std::unexpected(c.error());
    converted = std::move(*c);
  }
  Surface out(format);
  if (source_rect.is_empty() || (focus && focus->is_empty())) return out;
  const Surface* source = converted ? &*converted : &input;
  geom::Rect r = source_rect;

  // Local scale at the probe point, for the bicubic pre-shrink.
  geom::Point probe{(r.x0 + r.x1) / 2.0, (r.y0 + r.y1) / 2.0};
  if (focus) {
    if (auto inv = h.inverse()) probe = inv->apply({(focus->x0 + focus->x1) / 2.0, (focus->y0 + focus->y1) / 2.0});
  }
  const geom::Point px0 = h.apply({probe.x - 0.5, probe.y}), px1 = h.apply({probe.x + 0.5, probe.y});
  const geom::Point py0 = h.apply({probe.x, probe.y - 0.5}), py1 = h.apply({probe.x, probe.y + 0.5});
  const double det_j = (px1.x - px0.x) * (py1.y - py0.y) - (py1.x - py0.x) * (px1.y - px0.y);
  const double scale = std::sqrt(std::abs(det_j));
  Homography m = h;
  std::optional<Surface> shrunk;
  if (interp == Interp::Bicubic && det_j != 0 && !std::isnan(det_j) && scale < 0.999) {
    const double f = std::max(scale, 1.0 / 64);
    shrunk = resample::resize(*source, resample::Bicubic, std::nullopt, f, f);
    source = &*shrunk;
    r = {sat(std::floor(f * r.x0)), sat(std::floor(f * r.y0)), sat(std::ceil(f * r.x1)), sat(std::ceil(f * r.y1))};
    m = h.mul(Homography{{1 / f, 0, 0, 0, 1 / f, 0, 0, 0, 1}});
  }

  const auto n_opt = m.inverse();
  if (!n_opt) return out;
  const Homography n = *n_opt;

  // Which side of the horizon is drawn.
  const double gx[4] = {r.x0 - 1.0, r.x1 + 1.0, r.x1 + 1.0, r.x0 - 1.0};
  const double gy[4] = {r.y0 - 1.0, r.y0 - 1.0, r.y1 + 1.0, r.y1 + 1.0};
  int positive = 0, negative = 0;
  double max_w = 0;
  for (int i = 0; i < 4; ++i) {
    const double w = m.w(gx[i], gy[i]);
    positive += w > 0, negative += w < 0;
    max_w = std::max(max_w, std::abs(w));
  }
  const bool one_sided = positive == 4 || negative == 4;
  const double sign_one = positive == 4 ? 1.0 : -1.0;
  const double inv_max = 1.0 / max_w;
  double reference = 1;
  if (!one_sided) {
    int c = 0;
    c += m.w(r.x0, r.y0) > 0, c += m.w(r.x1, r.y0) > 0, c += m.w(r.x1, r.y1) > 0, c += m.w(r.x0, r.y1) > 0;
    reference = c <= 1 ? -1.0 : c >= 3 ? 1.0 : (m.w((r.x0 + r.x1) / 2.0, (r.y0 + r.y1) / 2.0) >= 0 ? 1.0 : -1.0);
  }

  // The output region.
  const geom::Point corners[4] = {m.apply({double(r.x0), double(r.y0)}), m.apply({double(r.x1), double(r.y0)}),
                                  m.apply({double(r.x1), double(r.y1)}), m.apply({double(r.x0), double(r.y1)})};
  bool finite = true;
  double mnx = corners[0].x, mxx = mnx, mny = corners[0].y, mxy = mny;
  for (const geom::Point& p : corners) {
    finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
    mnx = std::min(mnx, p.x), mxx = std::max(mxx, p.x), mny = std::min(mny, p.y), mxy = std::max(mxy, p.y);
  }
  geom::Rect region;
  if (finite) {
    const geom::Rect bounds{static_cast<std::int32_t>(std::max(std::floor(mnx), -CLAMP)) - 1,
                            static_cast<std::int32_t>(std::max(std::floor(mny), -CLAMP)) - 1,
                            static_cast<std::int32_t>(std::min(std::ceil(mxx), CLAMP)) + 1,
                            static_cast<std::int32_t>(std::min(std::ceil(mxy), CLAMP)) + 1};
    region = !focus ? bounds : one_sided ? bounds.intersect(*focus) : *focus;
  } else if (focus) {
    region = *focus;
  } else {
    return out;
  }
  if (region.is_empty()) return out;

  const bool affine = one_sided && n.h[6] == 0 && n.h[7] == 0 && n.h[8] == 1 && interp != Interp::Nearest;

  auto positions = raster::tile_driver::positions(region);
  if (!positions) return std::unexpected(positions.error());
  const double total = static_cast<double>(std::max<std::size_t>(positions->size(), 1));
  std::atomic<std::size_t> done{0};

  const std::size_t channels = format.channels();
  const std::size_t bpp = format.bytes_per_pixel();
  const std::vector<std::uint8_t> zero(bpp, 0);

  auto kernel = [&](const raster::tile_driver::Position& at) -> raster::tile_driver::Result {
    const geom::Rect t = at.rect;
    const std::size_t k = done.fetch_add(1, std::memory_order_relaxed) + 1;
    const float progress = std::min(static_cast<float>(k) * 0.98f / static_cast<float>(total), 1.0f);
    if (std::isfinite(progress)) interrupt.progress(progress);

    // The source footprint of the tile.
    geom::Point poly[8];
    int count = 0;
    if (one_sided) {
      count = clip_tile(t, n, sign_one, inv_max, poly);
      if (count == 0) return raster::tile_driver::Result::keep();
    } else {
      poly[0] = {double(t.x0), double(t.y0)}, poly[1] = {double(t.x1), double(t.y0)};
      poly[2] = {double(t.x1), double(t.y1)}, poly[3] = {double(t.x0), double(t.y1)};
      count = 4;
    }
    geom::Rect read;
    bool whole = false;
    if (!one_sided) {
      int pos = 0, neg = 0;
      for (int i = 0; i < 4; ++i) {
        const double w = n.w(poly[i].x, poly[i].y);
        pos += w > 0, neg += w < 0;
      }
      whole = !(pos == 4 || neg == 4);
    }
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    if (whole) {
      read = r;
    } else {
      for (int i = 0; i < count; ++i) {
        const geom::Point p = n.apply(poly[i]);
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      }
      read = {sat_add(sat(std::floor(x0)), -3), sat_add(sat(std::floor(y0)), -3), sat_add(sat(std::ceil(x1)), 3),
              sat_add(sat(std::ceil(y1)), 3)};
      if (!(x0 <= x1) || !(y0 <= y1)) read = r;  // NaN corners: read what the rectangle holds
    }
    read = read.intersect(r);
    if (read.is_empty() || !source->has_tiles_in(read)) return raster::tile_driver::Result::keep();

    thread_local Scratch scratch;
    source->read_region_into(read, scratch.source);
    float* src = scratch.source.data();
    const std::size_t read_pixels = static_cast<std::size_t>(read.width()) * read.height();
    detail::premultiply(src, read_pixels * channels, channels);
    D4* wide = nullptr;
    if (affine && channels == 4) {
      // The affine taps read the premultiplied pixels as doubles: widened once here, not per tap.
      wide = scratch.wide.at(read_pixels);
      for (std::size_t i = 0; i < read_pixels; ++i) {
        F4 f;
        std::memcpy(&f, src + 4 * i, sizeof f);
        wide[i] = __builtin_convertvector(f, D4);
      }
    }
    const std::size_t tw = static_cast<std::size_t>(t.width());
    scratch.out.assign(tw * static_cast<std::size_t>(t.height()) * channels, 0.0f);

    const auto [fx, fy] = edge_scale(n, t);

    const std::int32_t rw = read.width();
    const auto at_px = [&](std::int32_t x, std::int32_t y) -> const float* {
      if (x < read.x0 || y < read.y0 || x >= read.x1 || y >= read.y1) return nullptr;
      return src + (static_cast<std::size_t>(y - read.y0) * rw + (x - read.x0)) * channels;
    };
    bool any = false;
    if (affine) {
      // Far enough inside on every side, the coverage is 1 and every tap lies in the rectangle.
      const double margin = std::max(fx, fy) + 4;
      const bool edge = !(x0 - margin >= r.x0 && x1 + margin <= r.x1 && y0 - margin >= r.y0 && y1 + margin <= r.y1);
      const AffineTile tile{src, wide, read, r, n.h.data(), fx, fy, channels};
      const bool vector_rows = channels == 4 && interp == Interp::Bicubic && has_avx2();
      for (std::int32_t y = t.y0; y < t.y1; ++y) {
        float* dst = scratch.out.data() + static_cast<std::size_t>(y - t.y0) * tw * channels;
        any |= vector_rows ? cubic_row(tile, edge, y, t.x0, t.x1, dst)
                           : affine_row(tile, interp == Interp::Bicubic, edge, y, t.x0, t.x1, dst);
      }
    } else {
      double acc[8];
      for (std::int32_t y = t.y0; y < t.y1; ++y) {
        float* dst = scratch.out.data() + static_cast<std::size_t>(y - t.y0) * tw * channels;
        for (std::int32_t x = t.x0; x < t.x1; ++x, dst += channels) {
          const double qx = x + 0.5, qy = y + 0.5;
          const double wn = n.w(qx, qy);
          if (!one_sided && wn * reference <= 0) continue;
          const geom::Point s = n.apply({qx, qy});
          const double sx = s.x - 0.5, sy = s.y - 0.5;
          if (!(sx >= r.x0 - 1) || !(sy >= r.y0 - 1) || !(sx <= r.x1) || !(sy <= r.y1)) continue;
          std::fill_n(acc, channels, 0.0);
          if (interp == Interp::Nearest) {
            const float* p =
                at_px(static_cast<std::int32_t>(std::floor(sx + 0.5)), static_cast<std::int32_t>(std::floor(sy + 0.5)));
            if (p) {
              for (std::size_t c = 0; c < channels; ++c) acc[c] = p[c];
            }
          } else {
            const double flx = std::floor(sx), fly = std::floor(sy);
            const double tx = sx - flx, ty = sy - fly;
            const std::int32_t ix = static_cast<std::int32_t>(flx), iy = static_cast<std::int32_t>(fly);
            double wx[4], wy[4];
            std::int32_t first, taps;
            if (interp == Interp::Bilinear) {
              first = 0, taps = 2;
              wx[0] = 1 - tx, wx[1] = tx, wy[0] = 1 - ty, wy[1] = ty;
            } else {
              first = -1, taps = 4;
              wx[0] = keys(1 + tx), wx[1] = keys(tx), wx[2] = keys(1 - tx), wx[3] = keys(2 - tx);
              wy[0] = keys(1 + ty), wy[1] = keys(ty), wy[2] = keys(1 - ty), wy[3] = keys(2 - ty);
            }
            for (std::int32_t j = 0; j < taps; ++j) {
              const std::int32_t yy = std::clamp(iy + first + j, r.y0, r.y1 - 1);
              for (std::int32_t i = 0; i < taps; ++i) {
                const std::int32_t xx = std::clamp(ix + first + i, r.x0, r.x1 - 1);
                const float* p = at_px(xx, yy);
                if (!p) continue;
                const double wgt = wx[i] * wy[j];
                for (std::size_t c = 0; c < channels; ++c) acc[c] += wgt * p[c];
              }
            }
            const double ex = sx + 0.5, ey = sy + 0.5;
            const double dx = std::min(ex - r.x0, r.x1 - ex), dy = std::min(ey - r.y0, r.y1 - ey);
            const double cov = std::clamp(dx / fx + 0.5, 0.0, 1.0) * std::clamp(dy / fy + 0.5, 0.0, 1.0);
            for (std::size_t c = 0; c < channels; ++c) acc[c] *= cov;
          }
          any |= straight_from_sums(acc, channels, dst);
        }
      }
    }
    if (!any) return raster::tile_driver::Result::keep();
    auto tile = Tile::try_filled(format, zero);
    if (!tile) throw std::bad_alloc();
    auto shared = std::make_shared<Tile>(std::move(*tile));
    const std::int32_t tx0 = at.coord.tx * 256, ty0 = at.coord.ty * 256;
    for (std::int32_t y = t.y0; y < t.y1; ++y) {
      const float* row = scratch.out.data() + static_cast<std::size_t>(y - t.y0) * tw * channels;
      std::uint8_t* bytes = shared->data.data() + (static_cast<std::size_t>(y - ty0) * 256 + (t.x0 - tx0)) * bpp;
      switch (format.sample) {
        case SampleType::U8: encode_u8(row, tw * channels, bytes); break;
        case SampleType::U16: encode<SampleType::U16>(row, tw * channels, bytes); break;
        case SampleType::F32: encode<SampleType::F32>(row, tw * channels, bytes); break;
      }
    }
    return raster::tile_driver::Result::put(std::move(shared));
  };
  auto ran = raster::tile_driver::run(out, *positions, kernel, {.prune = true, .cancelled = interrupt.cancelled});
  if (!ran) {
    if (const auto* e = std::get_if<AllocationError>(&ran.error())) return std::unexpected(*e);
    return Surface(format);  // cancelled: the caller asks its own check
  }
  if (interrupt.cancelled()) return Surface(format);
  return out;
}

std::expected<Surface, WarpStop> warp_surface_with(const Surface& source, const geom::Rect& source_rect,
                                                   const Homography& map, Interp interp, const Interrupt& interrupt) {
  auto out = warp(source, source_rect, map, interp, std::nullopt, interrupt);
  if (!out) return std::unexpected(out.error());
  if (interrupt.cancelled()) return std::unexpected(raster::interrupt::Cancelled{});
  return std::move(*out);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> warp_output_size(const geom::Rect& source_rect,
                                                                        const Homography& map) noexcept {
  const auto corners = warp_corners(source_rect, map);
  if (!corners) return std::nullopt;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const geom::Point& p : *corners) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::pair{MAX, MAX};
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const auto side = [](double lo, double hi) -> std::uint64_t {
    const double d = std::ceil(hi) - std::floor(lo);
    const std::uint64_t v = !(d > 0) ? 0 : d >= 1.8446744073709552e19 ? MAX : static_cast<std::uint64_t>(d);
    return v > MAX - 2 ? MAX : v + 2;
  };
  return std::pair{side(x0, x1), side(y0, y1)};
}

namespace {

// The stored samples as the surfaces give them back: the true division by the sample's largest value.
const float* decoded_u8() {
  static const auto table = [] {
    std::array<float, 256> t{};
    for (std::size_t v = 0; v < t.size(); ++v) t[v] = static_cast<float>(v) / 255.0f;
    return t;
  }();
  return table.data();
}
// The same, widened to the doubles the taps read.
const double* decoded_u8_wide() {
  static const auto table = [] {
    std::array<double, 256> t{};
    for (std::size_t v = 0; v < t.size(); ++v) t[v] = decoded_u8()[v];
    return t;
  }();
  return table.data();
}
const float* decoded_u16() {
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (std::size_t v = 0; v < t.size(); ++v) t[v] = static_cast<float>(v) / 65535.0f;
    return t;
  }();
  return table.data();
}

// A normalized sample stored as the tiles store it: clamped, scaled, rounded half up; NaN to 0.
template <class S>
inline S quantized(float v) noexcept {
  constexpr float top = static_cast<float>(std::numeric_limits<S>::max());
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return std::numeric_limits<S>::max();
  return static_cast<S>(v * top + 0.5f);
}

// One piece of an output band: the canvas pixels `area` of one output tile, whose rectangle as the
// warp cuts it (to its output region) is `tile`.
struct BandPiece {
  geom::Rect area, tile;
};

// The piece's pixels into the band's rows: the warp's, tile for tile as `warp` makes them, stored in
// the sample type S, then laid over the fill exactly as a layer over the fill's surface is.
template <class S, std::size_t Colours>
[[gnu::always_inline]] inline void band_piece_body(const BandPiece& piece, const blur::OpaqueRows& in,
                                                   const Homography& n, bool cubic, std::span<const float> fill,
                                                   std::uint32_t y0, std::uint32_t out_width, std::uint8_t* out) {
  constexpr std::size_t colours = Colours, channels = colours + 1;
  const std::size_t row_bytes = std::size_t{out_width} * colours * sizeof(S);
  const geom::Rect r = geom::Rect::from_size(in.width, in.height);
  S fill_codes[5];
  for (std::size_t c = 0; c < colours; ++c) fill_codes[c] = quantized<S>(fill[c]);
  const auto pixel_at = [&](std::int32_t x, std::int32_t y) {
    return out + static_cast<std::size_t>(static_cast<std::uint32_t>(y) - y0) * row_bytes +
           static_cast<std::size_t>(x) * colours * sizeof(S);
  };
  const geom::Rect& area = piece.area;
  const geom::Rect p = area.intersect(piece.tile);
  // The fill's codes over pixels [from, to) of row y: one pixel, then the run so far copied after
  // itself until the row is full.
  const auto fill_run = [&](std::int32_t y, std::int32_t from, std::int32_t to) __attribute__((always_inline)) {
    if (from >= to) return;
    constexpr std::size_t bpp = colours * sizeof(S);
    std::uint8_t* at = pixel_at(from, y);
    const std::size_t total = static_cast<std::size_t>(to - from) * bpp;
    std::memcpy(at, fill_codes, bpp);
    for (std::size_t done = bpp; done < total; done *= 2) std::memcpy(at + done, at, std::min(done, total - done));
  };
  for (std::int32_t y = area.y0; y < area.y1; ++y) {
    if (p.is_empty() || y < p.y0 || y >= p.y1) {
      fill_run(y, area.x0, area.x1);
    } else {
      fill_run(y, area.x0, p.x0);
      fill_run(y, p.x1, area.x1);
    }
  }
  if (p.is_empty()) return;
  const geom::Rect& t = piece.tile;

  // The source footprint of the piece and the window of pixels its taps read.
  const geom::Point corners[4] = {n.apply({double(p.x0), double(p.y0)}), n.apply({double(p.x1), double(p.y0)}),
                                  n.apply({double(p.x1), double(p.y1)}), n.apply({double(p.x0), double(p.y1)})};
  double x0 = INFINITY, y0f = INFINITY, x1 = -INFINITY, y1f = -INFINITY;
  for (const geom::Point& c : corners)
    x0 = std::min(x0, c.x), y0f = std::min(y0f, c.y), x1 = std::max(x1, c.x), y1f = std::max(y1f, c.y);
  const geom::Rect read = geom::Rect{sat_add(sat(std::floor(x0)), -3), sat_add(sat(std::floor(y0f)), -3),
                                     sat_add(sat(std::ceil(x1)), 3), sat_add(sat(std::ceil(y1f)), 3)}
                              .intersect(r);
  if (read.is_empty()) {
    for (std::int32_t y = p.y0; y < p.y1; ++y) fill_run(y, p.x0, p.x1);
    return;
  }

  thread_local Scratch scratch;
  const std::size_t rw = static_cast<std::size_t>(read.width());
  const std::size_t read_pixels = rw * static_cast<std::size_t>(read.height());
  // Four-sample pixels are read only as doubles.
  if constexpr (channels != 4) scratch.source.resize(read_pixels * channels);
  D4* const wide_window = channels == 4 ? scratch.wide.at(read_pixels) : nullptr;
  const float* decoded = sizeof(S) == 1 ? decoded_u8() : decoded_u16();
  const std::size_t in_row = std::size_t{in.width} * colours * sizeof(S);
  // The columns of window row yy that any tap reads: around the source points (the piece's corners
  // mapped, less half a pixel) whose rows lie within three of it, with three columns more on each
  // side. A tap reaches two pixels from its point, and a clamped tap comes nearer it; the rest of
  // the row is never read. A turned piece's footprint fills about two thirds of its window.
  geom::Point points[4];
  double slopes[4];  // of each side, from corner k to the next: x per y
  for (int k = 0; k < 4; ++k) points[k] = {corners[k].x - 0.5, corners[k].y - 0.5};
  for (int k = 0; k < 4; ++k) {
    const geom::Point a = points[k], b = points[(k + 1) % 4];
    slopes[k] = a.y != b.y ? (b.x - a.x) / (b.y - a.y) : 0;
  }
  const auto columns = [&](std::int32_t yy) __attribute__((always_inline)) -> std::pair<std::size_t, std::size_t> {
    const double top = yy - 3.0, bottom = yy + 3.0;
    double lo = INFINITY, hi = -INFINITY;
    for (int k = 0; k < 4; ++k) {
      const geom::Point a = points[k], b = points[(k + 1) % 4];
      if (a.y >= top && a.y <= bottom) lo = std::min(lo, a.x), hi = std::max(hi, a.x);
      for (const double line : {top, bottom}) {
        if ((a.y - line) * (b.y - line) < 0) {
          const double x = a.x + (line - a.y) * slopes[k];
          lo = std::min(lo, x), hi = std::max(hi, x);
        }
      }
    }
    if (!(lo <= hi)) return {0, 0};
    const double first = std::max(std::floor(lo) - 3, double(read.x0));
    const double last = std::min(std::ceil(hi) + 4, double(read.x1));
    if (!(first < last)) return {0, 0};
    return {static_cast<std::size_t>(first - read.x0), static_cast<std::size_t>(last - read.x0)};
  };
  for (std::int32_t yy = read.y0; yy < read.y1; ++yy) {
    const std::uint8_t* row = in.bytes.data() + (static_cast<std::size_t>(yy) - in.first) * in_row +
                              static_cast<std::size_t>(read.x0) * colours * sizeof(S);
    if constexpr (channels == 4) {
      D4* wide = wide_window + static_cast<std::size_t>(yy - read.y0) * rw;
      const auto [from, to] = columns(yy);
      if constexpr (sizeof(S) == 1) {
        const double* const widened = decoded_u8_wide();
        for (std::size_t i = from; i < to; ++i) {
          const std::uint8_t* v = row + i * 3;
          wide[i] = D4{widened[v[0]], widened[v[1]], widened[v[2]], 1.0};
        }
      } else {
        for (std::size_t i = from; i < to; ++i) {
          S v[3];
          std::memcpy(v, row + i * 3 * sizeof(S), sizeof v);
          const F4 f{decoded[v[0]], decoded[v[1]], decoded[v[2]], 1.0f};
          wide[i] = __builtin_convertvector(f, D4);
        }
      }
    } else {
      float* src = scratch.source.data() + static_cast<std::size_t>(yy - read.y0) * rw * channels;
      for (std::size_t i = 0; i < rw; ++i) {
        for (std::size_t c = 0; c < colours; ++c) {
          S v;
          std::memcpy(&v, row + (i * colours + c) * sizeof(S), sizeof v);
          src[i * channels + c] = decoded[v];
        }
        src[i * channels + colours] = 1.0f;
      }
    }
  }

  // The edge coverage's scale is the warp's, taken at the centre of the whole tile.
  const auto [fx, fy] = edge_scale(n, t);
  const double margin = std::max(fx, fy) + 4;
  const bool edge = !(x0 - margin >= r.x0 && x1 + margin <= r.x1 && y0f - margin >= r.y0 && y1f + margin <= r.y1);
  const AffineTile tile{scratch.source.data(), wide_window, read, r, n.h.data(), fx, fy, channels};

  const std::size_t pw = static_cast<std::size_t>(p.width());
  scratch.out.resize(pw * channels);
  const float* fill_alpha = fill.data() + colours;
  const bool vector_rows = channels == 4 && cubic && has_avx2();
  for (std::int32_t y = p.y0; y < p.y1; ++y) {
    float* top = scratch.out.data();
    std::fill(scratch.out.begin(), scratch.out.end(), 0.0f);
    if (vector_rows)
      cubic_row(tile, edge, y, p.x0, p.x1, top);
    else
      affine_row(tile, cubic, edge, y, p.x0, p.x1, top);
    std::uint8_t* dst = pixel_at(p.x0, y);
    // Over the fill, in the floats the stored samples give back: a pixel the turn left with some
    // transparency, along the picture's edges.
    const auto over = [&](S* codes) __attribute__((always_inline)) {
      const float as = decoded[codes[colours]], ad = *fill_alpha;
      const float a = as + ad * (1.0f - as);
      for (std::size_t c = 0; c < colours; ++c)
        codes[c] = a <= 0.0f ? S{0} : quantized<S>((as * decoded[codes[c]] + (1.0f - as) * ad * fill[c]) / a);
    };
    if constexpr (channels == 4) {
      using I4 = std::int32_t __attribute__((vector_size(16)));
      using S4 = std::conditional_t<sizeof(S) == 1, B4, H4>;
      for (std::size_t i = 0; i < pw; ++i, top += 4, dst += 3 * sizeof(S)) {
        // quantized<S> on the four samples at once.
        F4 v;
        std::memcpy(&v, top, sizeof v);
        const I4 unit = v > 0.0f && v < 1.0f;
        const F4 scaled = (unit ? v : F4{}) * static_cast<float>(std::numeric_limits<S>::max()) + 0.5f;
        const I4 q = unit ? __builtin_convertvector(scaled, I4) : v >= 1.0f ? I4{} + std::numeric_limits<S>::max() : I4{};
        // The four codes side by side in one word, lowest first, as the rows hold them.
        __m128i packed;
        std::memcpy(&packed, &q, sizeof packed);
        S4 codes;
        if constexpr (sizeof(S) == 1) {
          const std::uint32_t word = static_cast<std::uint32_t>(
              _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(packed, packed), packed)));
          std::memcpy(&codes, &word, sizeof codes);
        } else {
          const __m128i low = _mm_shufflehi_epi16(_mm_shufflelo_epi16(packed, 0x88), 0x88);
          const std::uint64_t word = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi32(low, 0x08)));
          std::memcpy(&codes, &word, sizeof codes);
        }
        if (codes[3] != std::numeric_limits<S>::max()) [[unlikely]] {
          S held[4];
          std::memcpy(held, &codes, sizeof held);
          over(held);
          std::memcpy(&codes, held, sizeof held);
        }
        // The alpha lands on the next pixel's first sample, which that pixel writes after; the
        // piece's last pixel stops short of its neighbour's, which another worker may be writing.
        std::memcpy(dst, &codes, i + 1 < pw ? sizeof codes : 3 * sizeof(S));
      }
    } else {
      for (std::size_t i = 0; i < pw; ++i, top += channels, dst += colours * sizeof(S)) {
        S codes[channels];
        for (std::size_t c = 0; c < channels; ++c) codes[c] = quantized<S>(top[c]);
        if (codes[colours] != std::numeric_limits<S>::max()) over(codes);
        std::memcpy(dst, codes, colours * sizeof(S));
      }
    }
  }
}

template <class S, std::size_t Colours>
void band_piece_plain(const BandPiece& piece, const blur::OpaqueRows& in, const Homography& n, bool cubic,
                      std::span<const float> fill, std::uint32_t y0, std::uint32_t out_width,
                      std::uint8_t* out) {
  band_piece_body<S, Colours>(piece, in, n, cubic, fill, y0, out_width, out);
}
template <class S, std::size_t Colours>
[[gnu::target("avx2")]] void band_piece_avx2(const BandPiece& piece, const blur::OpaqueRows& in, const Homography& n,
                                             bool cubic, std::span<const float> fill, std::uint32_t y0,
                                             std::uint32_t out_width, std::uint8_t* out) {
  band_piece_body<S, Colours>(piece, in, n, cubic, fill, y0, out_width, out);
}

}  // namespace

std::optional<AffineBand> AffineBand::make(std::uint32_t width, std::uint32_t height, std::uint32_t colours,
                                           bool wide, const Homography& map, Interp interp, std::uint32_t out_width,
                                           std::uint32_t out_height, std::span<const float> fill) {
  if (interp == Interp::Nearest || (colours != 1 && colours != 3 && colours != 4) || width == 0 || height == 0 ||
      out_width == 0 || out_height == 0 || width > (1u << 30) || height > (1u << 30) || out_width > (1u << 30) ||
      out_height > (1u << 30))
    return std::nullopt;
  if (fill.size() != colours + 1 || fill[colours] != 1.0f) return std::nullopt;
  if (map.h[6] != 0 || map.h[7] != 0 || map.h[8] != 1) return std::nullopt;
  // The warp shrinks the picture first where bicubic taps would alias; that road is not this one.
  // Its test is made at one probe point, which rounding moves a little from band to band: a map
  // near the threshold is left to it.
  const double det = map.h[0] * map.h[4] - map.h[1] * map.h[3];
  if (!std::isfinite(det) || (interp == Interp::Bicubic && !(std::sqrt(std::abs(det)) >= 0.9995))) return std::nullopt;
  const auto inverse = map.inverse();
  if (!inverse || inverse->h[6] != 0 || inverse->h[7] != 0 || inverse->h[8] != 1) return std::nullopt;
  const geom::Rect r = geom::Rect::from_size(width, height);
  const geom::Point corners[4] = {map.apply({double(r.x0), double(r.y0)}), map.apply({double(r.x1), double(r.y0)}),
                                  map.apply({double(r.x1), double(r.y1)}), map.apply({double(r.x0), double(r.y1)})};
  double mnx = corners[0].x, mxx = mnx, mny = corners[0].y, mxy = mny;
  for (const geom::Point& p : corners) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    mnx = std::min(mnx, p.x), mxx = std::max(mxx, p.x), mny = std::min(mny, p.y), mxy = std::max(mxy, p.y);
  }
  if (std::max({std::abs(mnx), std::abs(mxx), std::abs(mny), std::abs(mxy)}) >= CLAMP / 2) return std::nullopt;
  AffineBand band;
  band.src_w_ = width, band.src_h_ = height, band.colours_ = colours, band.wide_ = wide;
  band.out_w_ = out_width, band.out_h_ = out_height;
  band.cubic_ = interp == Interp::Bicubic;
  band.inverse_ = *inverse;
  band.bounds_ = {static_cast<std::int32_t>(std::floor(mnx)) - 1, static_cast<std::int32_t>(std::floor(mny)) - 1,
                  static_cast<std::int32_t>(std::ceil(mxx)) + 1, static_cast<std::int32_t>(std::ceil(mxy)) + 1};
  std::copy(fill.begin(), fill.end(), band.fill_.begin());
  return band;
}

std::pair<std::uint32_t, std::uint32_t> AffineBand::source_rows(std::uint32_t y0, std::uint32_t y1) const noexcept {
  if (y0 >= y1) return {0, 0};
  if (inverse_.h[4] < 0) return {0, src_h_};
  const double top = y0, bottom = y1, right = out_w_;
  double lo = INFINITY, hi = -INFINITY;
  for (const geom::Point q : {geom::Point{0, top}, geom::Point{right, top}, geom::Point{right, bottom},
                              geom::Point{0, bottom}}) {
    const double y = inverse_.apply(q).y;
    lo = std::min(lo, y), hi = std::max(hi, y);
  }
  // Every piece's window lies within the band's footprint and the taps' reach around it.
  const double first = std::clamp(std::floor(lo) - 3, 0.0, double(src_h_));
  const double last = std::clamp(std::ceil(hi) + 3, 0.0, double(src_h_));
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(std::max(first, last))};
}

bool AffineBand::rows(const blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                      std::span<std::uint8_t> out) const {
  const std::size_t bps = wide_ ? 2 : 1;
  if (in.width != src_w_ || in.height != src_h_ || in.colours != colours_ || in.wide != wide_ || y0 > y1 ||
      y1 > out_h_)
    return false;
  const std::size_t in_row = std::size_t{src_w_} * colours_ * bps, out_row = std::size_t{out_w_} * colours_ * bps;
  if (out.size() != std::size_t{y1 - y0} * out_row || in.bytes.size() % in_row != 0) return false;
  if (y0 == y1) return true;
  const auto [need0, need1] = source_rows(y0, y1);
  const std::uint64_t have1 = std::uint64_t{in.first} + in.bytes.size() / in_row;
  if (need0 < need1 && (need0 < in.first || need1 > have1)) return false;

  // Pieces of at most 64 × 64 canvas pixels inside one output tile: the source window of each
  // stays small in the worker's cache while the rows it shares with its neighbours are few.
  constexpr std::int32_t STEP = 64;
  std::vector<BandPiece> pieces;
  const std::int32_t w = static_cast<std::int32_t>(out_w_);
  for (std::int32_t ys = static_cast<std::int32_t>(y0); ys < static_cast<std::int32_t>(y1);) {
    const std::int32_t ye = std::min(static_cast<std::int32_t>(y1), (ys / STEP + 1) * STEP);
    for (std::int32_t xs = 0; xs < w; xs += STEP) {
      const geom::Rect tile{xs & ~255, ys & ~255, (xs & ~255) + 256, (ys & ~255) + 256};
      pieces.push_back({{xs, ys, std::min(w, xs + STEP), ye}, tile.intersect(bounds_)});
    }
    ys = ye;
  }
  const std::span<const float> fill(fill_.data(), colours_ + 1);
  using Piece = void (*)(const BandPiece&, const blur::OpaqueRows&, const Homography&, bool, std::span<const float>,
                         std::uint32_t, std::uint32_t, std::uint8_t*);
  const auto pick = [&]<class S>() -> Piece {
    if (has_avx2())
      return colours_ == 1 ? band_piece_avx2<S, 1> : colours_ == 3 ? band_piece_avx2<S, 3> : band_piece_avx2<S, 4>;
    return colours_ == 1 ? band_piece_plain<S, 1> : colours_ == 3 ? band_piece_plain<S, 3> : band_piece_plain<S, 4>;
  };
  const Piece make = wide_ ? pick.template operator()<std::uint16_t>() : pick.template operator()<std::uint8_t>();
  base::parallel_for(pieces.size(), [&](std::size_t k) {
    make(pieces[k], in, inverse_, cubic_, fill, y0, out_w_, out.data());
  });
  return true;
}

}  // namespace ostrel::algo::transform
