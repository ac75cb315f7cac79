#pragma once
// What the stylize, pixelate, render and other filter bodies share: the coordinate hash behind
// every random decision, reads of window pixels with zeros outside, and the conversion of one pixel
// between the surface's mode and straight sRGB RGBA (RGB without a round trip).

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/image.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::stylize_util {

inline std::uint32_t finalise(std::uint32_t h) noexcept {
  h = (h ^ (h >> 16)) * 0x7FEB352Du;
  h = (h ^ (h >> 15)) * 0x846CA68Bu;
  return h ^ (h >> 16);
}

inline std::uint32_t position_hash(std::int32_t x, std::int32_t y, std::uint32_t seed, std::uint32_t salt) noexcept {
  return finalise((static_cast<std::uint32_t>(x) * 0x8DA6B343u) ^ (static_cast<std::uint32_t>(y) * 0xD8163841u) ^
                  (seed * 0x9E3779B9u) ^ salt);
}

// A hash's 24 high bits as a float in [0, 1).
inline float unit_of(std::uint32_t h) noexcept { return static_cast<float>(h >> 8) / 16777216.0f; }

inline float unit(std::int32_t x, std::int32_t y, std::uint32_t seed, std::uint32_t salt) noexcept {
  return unit_of(position_hash(x, y, seed, salt));
}

inline std::int32_t clamp_i32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// Floor of a float as a 32-bit integer, saturating, NaN as 0.
inline std::int32_t floor_i32(float v) noexcept {
  if (std::isnan(v)) return 0;
  const float f = std::floor(v);
  if (f <= -2147483648.0f) return INT32_MIN;
  if (f >= 2147483647.0f) return INT32_MAX;
  return static_cast<std::int32_t>(f);
}

// The window's pixel at (x, y), or nullptr outside it.
inline const float* at(const image::Image& w, std::int64_t x, std::int64_t y) noexcept {
  if (x < w.rect.x0 || y < w.rect.y0 || x >= w.rect.x1 || y >= w.rect.y1) return nullptr;
  return w.pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

// Sample k of the window pixel at (x, y), 0 outside.
inline float sample(const image::Image& w, std::int64_t x, std::int64_t y, std::size_t k) noexcept {
  const float* p = at(w, x, y);
  return p ? p[k] : 0.0f;
}

// One pixel between the surface's mode and straight sRGB RGBA. Without alpha the colour's alpha is
// 1 and what comes back has none.
class Convert {
 public:
  Convert(std::uint8_t mode, bool alpha)
      : format_{static_cast<color::ColorMode>(mode), color::SampleType::F32, alpha},
        rgb_(format_.mode == color::ColorMode::Rgb),
        channels_(format_.channels()),
        alpha_(alpha) {}

  std::size_t channels() const noexcept { return channels_; }
  bool alpha() const noexcept { return alpha_; }
  bool cmyk() const noexcept { return format_.mode == color::ColorMode::Cmyk; }
  const color::PixelFormat& format() const noexcept { return format_; }

  raster::Rgba to_rgba(const float* px) const {
    if (rgb_) return {px[0], px[1], px[2], alpha_ ? px[3] : 1.0f};
    return raster::to_rgba(format_, std::span<const float>(px, channels_));
  }
  // Writes the pixel's samples (alpha included when the surface has it).
  void from_rgba(const raster::Rgba& c, float* out) const {
    if (rgb_) {
      out[0] = c[0], out[1] = c[1], out[2] = c[2];
      if (alpha_) out[3] = c[3];
      return;
    }
    raster::from_rgba_into(format_, c, std::span<float>(out, channels_));
  }
  std::vector<float> samples_of(const raster::Rgba& c) const {
    std::vector<float> out(channels_);
    from_rgba(c, out.data());
    return out;
  }
  float luma(const float* px) const {
    if (!px) return 0.0f;
    switch (format_.mode) {
      case color::ColorMode::Bitmap:
      case color::ColorMode::Grayscale:
      case color::ColorMode::Duotone:
      case color::ColorMode::Lab:
        return px[0];
      case color::ColorMode::Rgb:
        return 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
      default: {
        const raster::Rgba c = to_rgba(px);
        return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
      }
    }
  }

 private:
  color::PixelFormat format_;
  bool rgb_;
  std::size_t channels_;
  bool alpha_;
};

// Division rounded towards minus infinity.
inline std::int64_t fdiv(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Box blur of radius r and the three-box Gaussian of fxutil::gauss_blur_n (nothing below σ 0.3),
// each output summed from its own neighbourhood (edges repeated) so that it does not depend on where
// the buffer begins.
void local_box(float* data, std::size_t width, std::size_t height, std::size_t channels, std::size_t radius);
void local_gauss(float* data, std::size_t width, std::size_t height, std::size_t channels, float sigma);

inline raster::Rgba rgba_of(const filters::Quad& q) noexcept { return {q[0], q[1], q[2], q[3]}; }

}  // namespace ostrel::algo::stylize_util
