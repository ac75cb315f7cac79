#pragma once
// Mixing two straight-alpha pixels by a weight, as every masking, knockout and Blend If step of the
// stack does: interpolate(A, B, t) moves premultiplied values from A toward B.

#include <vector>

#include "ostrel/compose/buffer.hpp"

namespace ostrel::compose {

inline Rgba interpolate(const Rgba& A, const Rgba& B, float t) noexcept {
  const float a = A[3] + t * (B[3] - A[3]);
  if (!(a > 0.0f)) return {0, 0, 0, 0};
  Rgba r;
  for (int c = 0; c < 3; ++c) r[c] = (A[c] * A[3] + t * (B[c] * B[3] - A[c] * A[3])) / a;
  r[3] = a;
  return r;
}

// The same with the colour clamped to 0..1 and the alpha to at most 1.
inline Rgba interpolate_clamped(const Rgba& A, const Rgba& B, float t) noexcept {
  Rgba r = interpolate(A, B, t);
  for (int c = 0; c < 3; ++c) r[c] = r[c] < 0.0f ? 0.0f : (r[c] > 1.0f ? 1.0f : r[c]);
  if (r[3] > 1.0f) r[3] = 1.0f;
  return r;
}

// The knockout's give-back: a layer below full opacity restores part of what its knockout removed
// (`pre` before the knockout, `knocked` after it), where `shape` is above 0.
void give_back(Buffer& dst, const Buffer& pre, const Buffer& knocked, const std::vector<float>& shape, float opacity);

}  // namespace ostrel::compose
