#pragma once
// The Filter Gallery renderer's working window and the routines its effects share: hashes and
// noises keyed by document position, paper textures and their relief lighting, and the image
// operations (blurs, gradients, Kuwahara, line blur). Blurs sum each output from its own
// neighbourhood, so a pixel's value does not depend on where the tile's window begins.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel/algo/artistic/gallery.hpp"
#include "ostrel/algo/filters/apply.hpp"

namespace ostrel::algo::artistic_fx {

using Rgb = std::array<float, 3>;

struct Win {
  std::vector<Rgb> data;
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::size_t width = 0, height = 0;

  std::size_t size() const noexcept { return data.size(); }
  std::int32_t x_of(std::size_t i) const noexcept { return x0 + static_cast<std::int32_t>(i % width); }
  std::int32_t y_of(std::size_t i) const noexcept { return y0 + static_cast<std::int32_t>(i / width); }
  const Rgb& at(std::int64_t x, std::int64_t y) const noexcept;
  std::vector<float> lum() const;
  Rgb sample(float x, float y) const noexcept;
};

// Calls f(index, x, y, pixel) for every pixel in row order.
void for_each(Win& w, auto&& f) {
  for (std::size_t i = 0; i < w.size(); ++i) f(i, w.x_of(i), w.y_of(i), w.data[i]);
}

inline float luma(const Rgb& c) noexcept { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }
inline float clamp01(float t) noexcept { return std::min(std::max(t, 0.0f), 1.0f); }
inline float smooth(float t) noexcept { return t * t * (3.0f - 2.0f * t); }

inline float hash01(std::uint32_t n) noexcept {
  n ^= n >> 16;
  n *= 0x7FEB352Du;
  n ^= n >> 15;
  n *= 0x846CA68Bu;
  n ^= n >> 16;
  return static_cast<float>(n >> 8) / 16777216.0f;
}
inline std::uint32_t key(std::int64_t i, std::int64_t j, std::uint32_t s) noexcept {
  return (static_cast<std::uint32_t>(i) * 0x8DA6B343u) ^ (static_cast<std::uint32_t>(j) * 0xD8163841u) ^
         (s * 0x9E3779B9u);
}
inline float white(std::int64_t x, std::int64_t y, std::uint32_t s) noexcept { return hash01(key(x, y, s)); }

float ramp(float e0, float e1, float v) noexcept;
float vnoise(std::uint32_t seed, float x, float y) noexcept;
float fbm(std::uint32_t seed, float x, float y) noexcept;
float strokes(std::int64_t x, std::int64_t y, float slope, std::uint32_t seed, float length, float width) noexcept;
float weave(float x, float y, float cell, float mix) noexcept;
struct Voronoi {
  float d1, d2, fx, fy;
};
Voronoi voronoi(std::uint32_t seed, float x, float y, float cell) noexcept;
float texture(std::string_view name, float x, float y, float scale) noexcept;
std::array<float, 2> light_dir(std::string_view name) noexcept;
void texturize(Win& w, std::string_view texture, std::string_view light, bool invert, float scaling, float relief);
void sobel(const std::vector<float>& a, std::size_t width, std::size_t height, std::vector<float>& gx,
           std::vector<float>& gy);
std::vector<float> grad_mag(const std::vector<float>& a, std::size_t width, std::size_t height);
// The Gaussian of the filter framework (three box passes per axis, none below σ 0.3).
void blur(float* data, std::size_t width, std::size_t height, std::size_t channels, float sigma);
void blur(std::vector<float>& a, std::size_t width, std::size_t height, float sigma);
void blur(Win& w, float sigma);
void unsharp(Win& w, float sigma, float amount);
void kuwahara(Win& w, std::uint32_t size);
void line_blur(float* values, std::size_t channels, std::size_t width, std::size_t height, int dx, int dy,
               std::size_t radius);
void line_blur(Win& w, int dx, int dy, std::size_t radius);
void line_blur(std::vector<float>& a, std::size_t width, std::size_t height, int dx, int dy, std::size_t radius);
float quant(float t, float q) noexcept;
// An unsigned integer toward zero (negative and NaN give 0).
inline std::size_t utrunc(float v) noexcept { return v > 0 ? static_cast<std::size_t>(v) : 0; }
std::array<int, 2> stroke_step(std::string_view direction) noexcept;

struct Ink {
  Rgb fg, bg, color;
};

// The effects by group; each rewrites the window in place.
void artistic(const artistic::GalleryEffect& e, Win& w, const Ink& ink);
void brush_strokes(const artistic::GalleryEffect& e, Win& w, const Ink& ink);
void distort(const artistic::GalleryEffect& e, Win& w, const Ink& ink);
void sketch(const artistic::GalleryEffect& e, Win& w, const Ink& ink, const FilterContext& cx);
void texture_fx(const artistic::GalleryEffect& e, Win& w, const Ink& ink, const FilterContext& cx);

void apply(const artistic::GalleryEffect& e, Win& w, const FilterContext& cx);

}  // namespace ostrel::algo::artistic_fx
