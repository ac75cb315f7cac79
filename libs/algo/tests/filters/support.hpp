/*
 * Computes each sample from its absolute pixel coordinates and channel index, with no stored state
 * or random generator. make_surface and make_window both fill row by row with interleaved channels
 * through value(), so for equal channel layout and levels8 they generate the same number at the
 * same coordinate, whatever rectangle is asked for. max_diff then reduces two sample vectors to
 * one number to compare with a tolerance.
 */
#pragma once
// Small surfaces and windows with deterministic content for the filter tests.

#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/image.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::test {

inline std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t k) {
  // Unsigned arithmetic wraps, so negative coordinates converted to uint32 still hash to a
  // defined, repeatable value.
  std::uint32_t h = x * 374761393u + y * 668265263u + k * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth ramps with noise; alpha (when present) varies in bands and is 0 in places.
inline float value(std::int32_t x, std::int32_t y, std::size_t k, bool alpha_channel, bool levels8 = false) {
  float v;
  if (alpha_channel) {
    // The second + 4 and % 4 keep the band in 0..3 for negative coordinates: x = -8, y = 0 gives
    // -1 % 4 = -1, then 3.
    const int band = ((x / 7 + y / 5) % 4 + 4) % 4;
    v = band == 0 ? 0.0f : 0.25f * static_cast<float>(band) + 0.01f * static_cast<float>(mix(x, y, 9) % 8);
  } else {
    v = 0.5f + 0.3f * std::sin(0.21f * static_cast<float>(x) + 0.7f * static_cast<float>(k)) *
                   std::cos(0.17f * static_cast<float>(y)) +
        0.15f * (static_cast<float>(mix(x, y, static_cast<std::uint32_t>(k)) % 1000) / 1000.0f - 0.5f);
  }
  v = std::fmin(std::fmax(v, 0.0f), 1.0f);
  return levels8 ? std::round(v * 255.0f) / 255.0f : v;
}

inline raster::Surface make_surface(color::PixelFormat f, const geom::Rect& r, bool levels8 = false) {
  raster::Surface s(f);
  const std::size_t c = f.channels();
  std::vector<float> px(r.area() * c);
  std::size_t i = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      // Alpha, when the format has it, is the last channel of each pixel.
      for (std::size_t k = 0; k < c; ++k) px[i++] = value(x, y, k, f.alpha && k + 1 == c, levels8);
    }
  }
  s.write_region(r, px);
  return s;
}

inline image::Image make_window(const geom::Rect& r, std::size_t c, bool alpha, bool levels8 = false) {
  image::Image w;
  w.rect = r;
  w.channels = c;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      for (std::size_t k = 0; k < c; ++k) w.samples.push_back(value(x, y, k, alpha && k + 1 == c, levels8));
    }
  }
  return w;
}

inline constexpr color::PixelFormat kRgbaF32{color::ColorMode::Rgb, color::SampleType::F32, true};
inline constexpr color::PixelFormat kRgbF32{color::ColorMode::Rgb, color::SampleType::F32, false};
inline constexpr color::PixelFormat kGrayF32{color::ColorMode::Grayscale, color::SampleType::F32, false};
inline constexpr color::PixelFormat kRgba8{color::ColorMode::Rgb, color::SampleType::U8, true};

inline double max_diff(const std::vector<float>& a, const std::vector<float>& b) {
  // A size mismatch returns a huge difference, so it fails a tolerance check and the loop never
  // reads past b.
  if (a.size() != b.size()) return 1e30;
  double m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(static_cast<double>(a[i]) - b[i]));
  return m;
}

}  // namespace ostrel::algo::test
