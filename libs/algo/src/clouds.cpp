/*
 * Computes cloud noise as a pure function of position, seed and cell size, summing eight octaves
 * of interpolated lattice values; no state is kept, so rows can be made in any order.
 */
#include "ostrel/algo/clouds.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::algo::clouds {
namespace {

// Lattice coordinates wrap as unsigned 32-bit integers, as the hash does.
float lattice(std::uint32_t i, std::uint32_t j, std::uint32_t s) noexcept {
  std::uint32_t h = (s * 0xCB1AB31FU) ^ (j * 0xD8163841U) ^ (i * 0x8DA6B343U);
  h ^= h >> 13;
  h *= 0x5BD1E995U;
  // Both operands fit in 24 bits, so the quotient stays within 0..1.
  return static_cast<float>((h & 0x00FFFFFFU) ^ (h >> 15)) / 16777215.0f;
}

std::int32_t floor_i32(float v) noexcept {
  const float f = std::floor(v);
  // The negated comparison also catches NaN, whose cast would be undefined.
  if (!(f > -2147483648.0f)) return INT32_MIN;
  if (!(f < 2147483648.0f)) return INT32_MAX;
  return static_cast<std::int32_t>(f);
}

}  // namespace

// A 1000 by 600 image gets cells of 250 pixels.
float cell_size(std::uint32_t width, std::uint32_t height) noexcept {
  return std::clamp(static_cast<float>(std::max(width, height)) / 4.0f, 16.0f, 512.0f);
}

float noise(std::int32_t x, std::int32_t y, std::uint32_t seed, float cell) noexcept {
  float f = 1.0f / cell;
  float a = 1.0f;
  std::uint32_t s = seed;
  float sum = 0, weight = 0;
  for (int octave = 0; octave < 8; ++octave) {
    const float px = f * static_cast<float>(x), py = f * static_cast<float>(y);
    const std::int32_t ix = floor_i32(px), iy = floor_i32(py);
    const float tx = px - static_cast<float>(ix), ty = py - static_cast<float>(iy);
    const std::uint32_t i = static_cast<std::uint32_t>(ix), j = static_cast<std::uint32_t>(iy);
    const float v00 = lattice(i, j, s), v10 = lattice(i + 1U, j, s);
    const float v01 = lattice(i, j + 1U, s), v11 = lattice(i + 1U, j + 1U, s);
    // The easing has zero slope at both ends, which hides creases along cell borders.
    const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
    const float r0 = v00 + sx * (v10 - v00), r1 = v01 + sx * (v11 - v01);
    sum += a * (r0 + sy * (r1 - r0));
    weight += a;
    a *= 0.5f;
    f *= 2.0f;
    // A new seed per octave keeps the layers from repeating the same lattice values.
    s += 7919U;
  }
  // Stretches contrast about the middle: an average of 0.7 becomes 0.94.
  return std::clamp((sum / weight - 0.5f) * 2.2f + 0.5f, 0.0f, 1.0f);
}

void noise_row(std::int32_t x0, std::int32_t y, std::uint32_t seed, float cell,
               std::span<float> out) noexcept {
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = noise(x0 + static_cast<std::int32_t>(i), y, seed, cell);
}

}  // namespace ostrel::algo::clouds
