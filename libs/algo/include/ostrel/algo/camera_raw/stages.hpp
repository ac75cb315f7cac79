#pragma once
// The pieces of the Camera Raw develop pipeline: the edge-aware plane filters, the per-row kernels,
// the tone-curve tables, the local tone pyramids and each stage on its own. develop() runs them in
// order; they are public so that each can be checked alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/algo/camera_raw.hpp"

namespace ostrel::algo::camera_raw {

using Plane = std::vector<float>;  // width × height, row-major

// ---- Plane filters (windows repeat the edge sample) ----

Plane box_mean(std::span<const float> plane, std::size_t w, std::size_t h, std::size_t r);
Plane guided(std::span<const float> guide, std::span<const float> source, std::size_t w, std::size_t h,
             std::size_t r, float eps);
// The guided filter on planes reduced by f (f ≥ 2), only the final combination at full size.
Plane guided_fast(std::span<const float> guide, std::span<const float> source, std::size_t w, std::size_t h,
                  std::size_t r, float eps, std::size_t f);
// Three box passes approximating a Gaussian of σ samples; a copy below σ 0.3.
Plane gauss(std::span<const float> plane, std::size_t w, std::size_t h, float sigma);
// The three box radii gauss uses.
std::array<std::size_t, 3> gauss_radii(float sigma);

// ---- Kernels ----

// Separable minimum over windows clipped at the borders; NaN is passed over.
Plane dark_channel(std::span<const float> grid, std::size_t gw, std::size_t gh, std::size_t radius);
// Dehaze recovery of one row from the transmission grid and the airlight; strength k < 0 adds haze.
void recover_row(std::size_t y, std::span<Rgba> row, std::span<const float> transmission, std::size_t gw,
                 std::size_t gh, float s, const std::array<float, 3>& airlight, float k);
// The sharpening weight of one pixel from the smoothed luminance's gradient.
float edge_weight(std::size_t index, std::size_t w, std::span<const float> smoothed, std::size_t h, float m);

struct VignetteShape {
  float cx = 0, rx = 1, cy = 0, ry = 1;
  float exponent = 2;
  float inner = 0, outer = 1;
  std::string_view style;
  float amount = 0;
  float highlights = 0;  // protection 0..1
};
void vignette_row(std::size_t y, std::span<Rgba> row, const VignetteShape& v);
VignetteShape vignette_shape(const CameraRaw& s, std::size_t width, std::size_t height);

// ---- Tone curves ----

// A monotone cubic through points in levels 0..255, sampled at n entries over 0..1.
std::vector<float> curve_lut(std::span<const std::pair<float, float>> points, std::size_t n);
// The parametric curve's 1024 entries; none when every region slider is 0.
std::optional<std::vector<float>> parametric_lut(const CameraRaw& s);
// Linear lookup, continued with slope 1 below 0 and above 1.
float sample_lut(std::span<const float> table, float v);

// ---- Local tone pyramids ----

struct TonePlane {
  std::size_t w = 0, h = 0;
  std::vector<float> v;
};
TonePlane shrink(const TonePlane& p, std::size_t s);
std::pair<float, float> range(const TonePlane& p);
float quantile(std::span<const float> values, float q);
std::vector<TonePlane> gaussian(const TonePlane& p, std::size_t levels);
TonePlane up(const TonePlane& p, std::size_t W, std::size_t H);
TonePlane highlights_pass(const TonePlane& p, float amount);
TonePlane shadows_pass(const TonePlane& p, float amount);

// ---- Stages (each changes R, G, B in place) ----

void white_balance(std::span<Rgba> px, std::size_t w, const CameraRaw& s);
void dehaze(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s);
// g: the encoding exponent (0 for the sRGB curve).
void local_tone(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s, float g);
void presence(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s, float scale);
float adapt(const std::array<std::array<float, 8>, 9>& grid, float a, float b);
const std::array<std::array<float, 8>, 9>& whites_grid();
const std::array<std::array<float, 8>, 9>& blacks_grid();
void whites_blacks(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s, float g);
void color_pass(std::span<Rgba> px, std::size_t w, const CameraRaw& s);
void detail(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s, float scale);
void vignette(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s);
void grain(std::span<Rgba> px, std::size_t w, const CameraRaw& s, float scale);

}  // namespace ostrel::algo::camera_raw
