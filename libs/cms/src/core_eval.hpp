#pragma once
// The per-pixel steps of a transform's core, inline so the buffer loops can specialise them by
// core and channel count once per buffer. They compute exactly what Transform::eval_fast computes.

#include <cmath>
#include <cstddef>

#include "ostrel/cms/transform.hpp"
#include "tetra.hpp"

namespace ostrel::cms::detail {

// Clamp that keeps NaN.
inline float clamp01(float x) {
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  return x;
}

// One input curve of a shaper at an unclamped value: the 4097-entry table extends its first and
// last segments linearly.
inline float shaper_curve(const float* curve, float x) {
  const float c = x * 4096.0f;
  float e = std::floor(c);
  if (!(e > 0.0f)) e = 0.0f;
  const std::size_t idx = e >= 4095.0f ? 4095 : static_cast<std::size_t>(e);
  return curve[idx] + (c - static_cast<float>(idx)) * (curve[idx + 1] - curve[idx]);
}

// An output table indexed by the fourth root of the value.
inline float out_table(const float* t, float v) {
  const float x = clamp01(v);
  const float a = std::sqrt(std::sqrt(x)) * 4095.0f;
  const std::size_t idx = a >= 4094.0f ? 4094 : (a > 0.0f ? static_cast<std::size_t>(a) : 0);
  return t[idx] + (a - static_cast<float>(idx)) * (t[idx + 1] - t[idx]);
}

// A three-input table core with the inputs clamped; N outputs (0: the table's count).
template <std::size_t N>
inline void clut3(const Clut& t, const float* in, float* out) {
  const auto& g = t.grid();
  const auto& s = t.strides();
  const Cell x = cell(clamp01(in[0]), g[0], s[0]);
  const Cell y = cell(clamp01(in[1]), g[1], s[1]);
  const Cell z = cell(clamp01(in[2]), g[2], s[2]);
  tetra<N>(t.data().data(), x.offset + y.offset + z.offset, x.step, y.step, z.step, x.frac, y.frac, z.frac,
           t.outputs(), out);
}

template <std::size_t N>
inline void clut4(const Clut& t, const float* in, float* out) {
  const auto& g = t.grid();
  const auto& s = t.strides();
  const Cell k = cell(clamp01(in[0]), g[0], s[0]);
  const Cell x = cell(clamp01(in[1]), g[1], s[1]);
  const Cell y = cell(clamp01(in[2]), g[2], s[2]);
  const Cell z = cell(clamp01(in[3]), g[3], s[3]);
  const std::size_t b = k.offset + x.offset + y.offset + z.offset;
  const float* d = t.data().data();
  tetra<N>(d, b, x.step, y.step, z.step, x.frac, y.frac, z.frac, t.outputs(), out);
  if (k.frac > 0.0f && k.step != 0) {
    float upper[16];
    tetra<N>(d, b + k.step, x.step, y.step, z.step, x.frac, y.frac, z.frac, t.outputs(), upper);
    const std::size_t n = N ? N : t.outputs();
    for (std::size_t j = 0; j < n; ++j) out[j] = out[j] + k.frac * (upper[j] - out[j]);
  }
}

}  // namespace ostrel::cms::detail
