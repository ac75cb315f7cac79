#pragma once
// The table cores of the buffer loops with a pixel's three or four outputs side by side in one
// vector: every lane does the very operations of the scalar formulas (IEEE single precision, no
// fused multiply-add), so results are bit for bit those of Transform::eval_fast. The tetrahedron
// is picked through a table instead of branches.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ostrel/cms/transform.hpp"
#include "tetra.hpp"

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace ostrel::cms::detail {

using V4 = float __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));

// Three values are gathered element by element: a 12-byte copy into a vector would stall on
// store forwarding.
template <std::size_t N>
inline V4 load(const float* p) {
  if constexpr (N == 4) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return V4{p[0], p[1], p[2], 0.0f};
  }
}

// The axes in the order the tetrahedral tests walk them (largest fraction first), indexed by
// (rx ≥ ry) << 2 | (ry ≥ rz) << 1 | (rx ≥ rz). Where the tests stop early the third bit does not
// matter; all tests false (NaN fractions) walks z, y, x as the tests do.
struct AxisOrder {
  std::uint8_t first, second, third;
};
inline constexpr AxisOrder AXIS_ORDER[8] = {{2, 1, 0}, {2, 1, 0}, {1, 2, 0}, {1, 0, 2},
                                            {2, 0, 1}, {0, 2, 1}, {0, 1, 2}, {0, 1, 2}};

template <std::size_t N>
inline V4 tetra_lanes(const float* d, std::size_t b, const std::size_t s[3], const float r[3]) {
  const unsigned k = static_cast<unsigned>(r[0] >= r[1]) << 2 | static_cast<unsigned>(r[1] >= r[2]) << 1 |
                     static_cast<unsigned>(r[0] >= r[2]);
  const AxisOrder o = AXIS_ORDER[k];
  const std::size_t c1 = b + s[o.first];
  const std::size_t c2 = c1 + s[o.second];
  const std::size_t c3 = b + s[0] + s[1] + s[2];
  const V4 d0 = load<N>(d + b), d1 = load<N>(d + c1), d2 = load<N>(d + c2), d3 = load<N>(d + c3);
  V4 v = d0 + r[o.first] * (d1 - d0);
  v = v + r[o.second] * (d2 - d1);
  v = v + r[o.third] * (d3 - d2);
  return v;
}

// Four inputs: the tetrahedra of two slices along the first input, blended.
template <std::size_t N>
inline V4 tetra4_lanes(const float* d, std::size_t b, std::size_t k_step, float k_frac, const std::size_t s[3],
                       const float r[3]) {
  V4 a = tetra_lanes<N>(d, b, s, r);
  if (k_frac > 0.0f && k_step != 0) {
    const V4 upper = tetra_lanes<N>(d, b + k_step, s, r);
    a = a + k_frac * (upper - a);
  }
  return a;
}

// The cells of three or four inputs at once, for table cores (whose grids have at least two points
// along every input): inputs clamped to 0..1 (NaN kept), the node below and the fraction towards
// the next, as detail::cell computes them one input at a time.
struct Cells {
  std::size_t base;  // the sum of the node offsets
  V4 frac;
};

// The grid of a table core as lanes: its last node index and the last cell's lower node per input.
struct Grid {
  V4 last = {0, 0, 0, 0};
  V4 top = {0, 0, 0, 0};
  std::size_t strides[4] = {};
};

template <std::size_t INPUTS>
inline Grid grid_lanes(const Clut& table) {
  Grid g;
  for (std::size_t k = 0; k < INPUTS; ++k) {
    g.last[k] = static_cast<float>(table.grid()[k] - 1);
    g.top[k] = static_cast<float>(table.grid()[k] - 2);
    g.strides[k] = table.strides()[k];
  }
  return g;
}

template <std::size_t INPUTS>
inline Cells cells_lanes(V4 x, const Grid& g) {
  const V4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  x = x < zero ? zero : x;
  x = x > one ? one : x;
  const V4 pos = x * g.last;
  V4 floor = pos >= zero ? pos : zero;  // NaN truncates to node 0
  floor = floor > g.top ? g.top : floor;
  const V4i idx = __builtin_convertvector(floor, V4i);
  Cells c{0, pos - __builtin_convertvector(idx, V4)};
  for (std::size_t k = 0; k < INPUTS; ++k) c.base += static_cast<std::size_t>(idx[k]) * g.strides[k];
  return c;
}

// The output tables, indexed by the fourth root of each value.
template <std::size_t N>
inline V4 out_tables_lanes(const std::vector<std::array<float, 4096>>& tables, V4 v) {
  const V4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  V4 x = v < zero ? zero : v;  // NaN stays NaN, as in the scalar clamp
  x = x > one ? one : x;
#if defined(__SSE__)
  const V4 root = static_cast<V4>(_mm_sqrt_ps(_mm_sqrt_ps(static_cast<__m128>(x))));
#else
  V4 root;
  for (int c = 0; c < 4; ++c) root[c] = std::sqrt(std::sqrt(x[c]));
#endif
  const V4 a = root * 4095.0f;
  V4 limited = a > zero ? a : zero;
  limited = limited < 4094.0f ? limited : V4{4094.0f, 4094.0f, 4094.0f, 4094.0f};
  const V4i idx = __builtin_convertvector(limited, V4i);
  V4 lo = zero, hi = zero;
  for (std::size_t c = 0; c < N; ++c) {
    lo[c] = tables[c][static_cast<std::size_t>(idx[c])];
    hi[c] = tables[c][static_cast<std::size_t>(idx[c]) + 1];
  }
  return lo + (a - __builtin_convertvector(idx, V4)) * (hi - lo);
}

// Clamped to 0..1 (NaN to 0), scaled, plus one half, truncated: as each integer sample is made.
inline V4i quantize_lanes(V4 v, float scale) {
  const V4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  V4 q = v > zero ? v : zero;
  q = q < one ? q : one;
  return __builtin_convertvector(q * scale + 0.5f, V4i);
}

}  // namespace ostrel::cms::detail
