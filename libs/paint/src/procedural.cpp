// Procedural texture patterns, as floats. The noise lattices wrap, so that "noise" and "paper" tile
// without seams at every size.

#include "ostrel/paint/procedural.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "float_ops.hpp"

namespace ostrel::paint {
namespace {

constexpr std::uint64_t KEY_MUL = 0xA24BAED4963EE407ULL;

// Keeps the top 24 bits, which a float holds exactly, so the result is at least 0 and stays below
// 1.
float hash01(std::uint64_t z) noexcept {
  return static_cast<float>(splitmix64(z) >> 40) * 0x1p-24f;
}
float lattice(std::uint64_t key, std::uint64_t i, std::uint64_t j) noexcept {
  // Both indices are below 2^32, so each lattice point gets a key of its own.
  return hash01(key ^ ((i << 32) | j));
}
float smooth(float t) noexcept {
  // The slope is 0 at both ends, so neighbouring noise cells join without a crease.
  return t * t * (3.0f - 2.0f * t);
}
float frac(float t) noexcept {
  return t - std::floor(t);
}
float lerp(float a, float b, float t) noexcept {
  return a + (b - a) * t;
}

std::uint64_t wrap(float v, std::uint32_t p) noexcept {
  // The remainder takes the sign of the dividend, so a negative one needs p added: -1 with p = 8
  // becomes 7.
  const auto i = static_cast<std::int64_t>(std::floor(v)) % static_cast<std::int64_t>(p);
  return static_cast<std::uint64_t>(i < 0 ? i + p : i);
}

// Value noise with `p` cells across, periodic over 0..1.
float noise(std::uint64_t key, std::uint32_t p, float u, float v) noexcept {
  const float up = u * static_cast<float>(p);
  const float vp = v * static_cast<float>(p);
  const std::uint64_t ix = wrap(up, p);
  const std::uint64_t iy = wrap(vp, p);
  // The last cell blends towards lattice column 0 (7 goes to 0 when p is 8), which makes the noise
  // periodic.
  const std::uint64_t ix1 = (ix + 1) % p;
  const std::uint64_t iy1 = (iy + 1) % p;
  const float sx = smooth(frac(up));
  const float sy = smooth(frac(vp));
  const float top = lerp(lattice(key, ix, iy), lattice(key, ix1, iy), sx);
  const float bottom = lerp(lattice(key, ix, iy1), lattice(key, ix1, iy1), sx);
  return lerp(top, bottom, sy);
}

}  // namespace

PatternImage pattern(std::uint32_t style, std::uint32_t size, std::uint32_t seed) {
  const std::uint32_t n = std::clamp<std::uint32_t>(size, 8, 1024);
  const std::uint64_t base = std::uint64_t{seed} * 0x100000001B3ULL + 17;
  std::uint64_t k[4];
  for (std::uint64_t i = 0; i < 4; ++i) k[i] = (base + 7919 * i) * KEY_MUL;
  const std::uint64_t kg = (base ^ 85) * KEY_MUL;
  PatternImage img;
  img.width = img.height = n;
  img.values.resize(std::size_t{n} * n);
  const float nf = static_cast<float>(n);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      // Samples at pixel centres, so u and v stay strictly between 0 and 1; for n = 8 they run
      // from 0.0625 to 0.9375.
      const float u = (static_cast<float>(x) + 0.5f) / nf;
      const float v = (static_cast<float>(y) + 0.5f) / nf;
      const std::uint64_t cell = (std::uint64_t{x} << 32) | y;
      float value;
      switch (style) {
        case 0:
          // The divisor is the sum of the octave weights, 1 + 0.5 + 0.25 + 0.125, which keeps the
          // value within 0..1.
          value = (noise(k[0], 8, u, v) + 0.5f * noise(k[1], 16, u, v) + 0.25f * noise(k[2], 32, u, v) +
                   0.125f * noise(k[3], 64, u, v)) /
                  1.875f;
          break;
        case 1: {
          const float ax = (static_cast<float>(x) + 0.5f) / 8.0f;
          const float ay = (static_cast<float>(y) + 0.5f) / 8.0f;
          // Cells of 8 pixels alternate like a chequerboard: even ones shade across x, odd ones
          // across y, brightest mid-cell. The layout repeats every 16 pixels whatever the size.
          const bool even =
              (static_cast<std::int64_t>(std::floor(ax)) + static_cast<std::int64_t>(std::floor(ay))) % 2 ==
              0;
          const float thread = std::sin(std::numbers::pi_v<float> * frac(even ? ax : ay));
          value = clampf(0.25f + 0.65f * thread + 0.15f * (hash01(k[0] ^ cell) - 0.5f), 0.0f, 1.0f);
          break;
        }
        case 2: {
          const float grain = (noise(k[0], 16, u, v) + 0.5f * noise(k[1], 32, u, v) +
                               0.25f * noise(k[2], 64, u, v) + 0.125f * noise(k[3], 128, u, v)) /
                              1.875f;
          // Stretches contrast about 0.5, so grain 0.7 becomes 0.94 before the per-pixel speckle
          // of up to 0.175 either way; the clamp catches what overshoots.
          value = clampf((grain - 0.5f) * 2.2f + 0.5f + 0.35f * (hash01(kg ^ cell) - 0.5f), 0.0f, 1.0f);
          break;
        }
        default: {
          const float fx = frac((static_cast<float>(x) + 0.5f) / 8.0f) - 0.5f;
          const float fy = frac((static_cast<float>(y) + 0.5f) / 8.0f) - 0.5f;
          // Distances are in cells of 8 pixels: e is 1 up to 0.3 from the cell centre and 0 from
          // 0.4 on. The inversion below makes the dots 0 on a ground of 1.
          const float e = clampf((0.35f - std::sqrt(fx * fx + fy * fy)) / 0.1f + 0.5f, 0.0f, 1.0f);
          value = 1.0f - smooth(e);
          break;
        }
      }
      img.values[std::size_t{y} * n + x] = value;
    }
  }
  return img;
}

}  // namespace ostrel::paint
