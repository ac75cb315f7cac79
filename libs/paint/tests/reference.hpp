#pragma once
// The composite of one pixel written out step by step, the way the stroke renderer's tests
// compare against it.

#include <algorithm>
#include <array>
#include <span>

#include "composite.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::paint::test {

// p: the base pixel, changed in place. c0: raw coverage; c: after wet edges, dual brush and
// texture; m: the selection factor; colour: the pixel's accumulated colour (n samples) or null.
inline void reference_pixel(const color::PixelFormat& f, const detail::CompositeSettings& s, bool lock,
                            std::int32_t x, std::int32_t y, float c0, float c, float m, const float* colour,
                            std::span<float> p) {
  using color::blend::BlendMode;
  const std::size_t n = color::channels(f.mode), spp = f.channels();
  if (c0 <= 0.0f) return;
  c = std::min(s.opacity * c * m, 1.0f);
  if (!(c > 0.0f)) return;
  if (s.mode == BlendMode::Dissolve) {
    c = detail::unit_hash(detail::pixel_key(x, y) ^ (s.seed * 0xA24BAED4963EE407ull)) < c ? 1.0f : 0.0f;
    if (c == 0.0f) return;
  }
  if (s.erase) {
    if (f.alpha && !lock) p[n] = p[n] * (1.0f - c);
  } else {
    if (f.alpha && lock && p[n] <= 0.0f) return;
    std::array<float, 5> k = s.paint;
    if (colour) {
      for (std::size_t q = 0; q < n; ++q) k[q] = colour[q] / c0;
    }
    if (s.mode == BlendMode::Normal || s.mode == BlendMode::Dissolve) {
      if (f.alpha) {
        const float h = c * k[n];
        const float nn = h + p[n] * (1.0f - h);
        if (nn > 0.0f) {
          for (std::size_t q = 0; q < n; ++q) p[q] = (h * k[q] + p[n] * p[q] * (1.0f - h)) / nn;
        }
        if (!lock) p[n] = nn;
      } else {
        for (std::size_t q = 0; q < n; ++q) p[q] = p[q] + c * (k[q] - p[q]);
      }
    } else {
      const raster::Rgba b = raster::to_rgba(f, p);
      const raster::Rgba sr = raster::to_rgba(f, std::span<const float>(k.data(), spp));
      const float h = c * sr[3];
      raster::Rgba out = b;
      if (h > 0.0f) {
        const auto x3 =
            color::blend::blend_rgb_within(s.mode, {b[0], b[1], b[2]}, {sr[0], sr[1], sr[2]}, 1.0f);
        const float a = b[3];
        const float nn = h + a * (1.0f - h);
        for (int q = 0; q < 3; ++q)
          out[q] = (b[q] * a * (1.0f - h) + sr[q] * (1.0f - a) * h + x3[q] * a * h) / nn;
        out[3] = lock ? a : nn;
      }
      raster::from_rgba_into(f, out, p);
    }
  }
  if (s.dither) {
    const float d = (detail::unit_hash(detail::pixel_key(x, y) ^ 0xACFD85B086D04E1Eull) - 0.5f) / 255.0f;
    for (std::size_t q = 0; q < spp; ++q) p[q] += d;
  }
}

}  // namespace ostrel::paint::test
