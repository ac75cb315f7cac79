#pragma once
// The cell and tetrahedral steps of the lookup tables. Every product and sum is rounded to f32
// separately.

#include <cstddef>

namespace ostrel::cms::detail {

// The cell of one input: the node index below x (clamped to 0..1) and the fraction towards the
// next; never beyond the last cell, so an input of 1 reads the last node exactly.
struct Cell {
  std::size_t offset;  // index × stride
  float frac;
  std::size_t step;  // the stride, 0 along a grid of fewer than 2 points
};

inline Cell cell(float x, std::size_t g, std::size_t stride) {
  if (g < 2) return {0, 0.0f, 0};
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  const float pos = x * static_cast<float>(g - 1);
  // pos is in 0..g-1 here (a NaN input already failed both tests and truncates to 0).
  std::size_t idx = pos >= 0.0f ? static_cast<std::size_t>(pos) : 0;
  if (idx > g - 2) idx = g - 2;
  return {idx * stride, pos - static_cast<float>(idx), stride};
}

inline void tetra(const float* d, std::size_t b, std::size_t sx, std::size_t sy, std::size_t sz, float rx, float ry,
                  float rz, std::size_t n, float* out) {
  std::size_t c1, c2;
  float w1, w2, w3;
  if (rx >= ry) {
    if (ry >= rz) {
      c1 = b + sx, c2 = b + sx + sy, w1 = rx, w2 = ry, w3 = rz;
    } else if (rx >= rz) {
      c1 = b + sx, c2 = b + sx + sz, w1 = rx, w2 = rz, w3 = ry;
    } else {
      c1 = b + sz, c2 = b + sx + sz, w1 = rz, w2 = rx, w3 = ry;
    }
  } else if (ry < rz) {
    c1 = b + sz, c2 = b + sy + sz, w1 = rz, w2 = ry, w3 = rx;
  } else if (rx < rz) {
    c1 = b + sy, c2 = b + sy + sz, w1 = ry, w2 = rz, w3 = rx;
  } else {
    c1 = b + sy, c2 = b + sx + sy, w1 = ry, w2 = rx, w3 = rz;
  }
  const std::size_t c3 = b + sx + sy + sz;
  for (std::size_t j = 0; j < n; ++j) {
    float v = d[b + j] + w1 * (d[c1 + j] - d[b + j]);
    v = v + w2 * (d[c2 + j] - d[c1 + j]);
    v = v + w3 * (d[c3 + j] - d[c2 + j]);
    out[j] = v;
  }
}

}  // namespace ostrel::cms::detail
