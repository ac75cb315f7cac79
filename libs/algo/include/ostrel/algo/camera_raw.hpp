#pragma once
// The Camera Raw Filter: its settings record with the record's JSON form and checks, and the develop
// pipeline that rewrites a rectangle of straight sRGB RGBA float pixels with them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::camera_raw {

using raster::Rgba;

// One colour-grading wheel.
struct Wheel {
  float hue = 0;  // degrees
  float sat = 0;  // 0..100
  float lum = 0;  // -100..100
  bool operator==(const Wheel&) const = default;
};

// (input, output) in tone levels 0..255; empty means no curve.
using PointCurve = std::vector<std::pair<float, float>>;

// The settings in declaration order, which is the order of the JSON array form. The record clamps
// nothing: each develop stage clamps what it reads.
struct CameraRaw {
  float temperature = 0;
  float tint = 0;
  float exposure = 0;
  float contrast = 0;
  float highlights = 0;
  float shadows = 0;
  float whites = 0;
  float blacks = 0;
  float texture = 0;
  float clarity = 0;
  float dehaze = 0;
  float vibrance = 0;
  float saturation = 0;
  float curve_highlights = 0;
  float curve_lights = 0;
  float curve_darks = 0;
  float curve_shadows = 0;
  std::array<float, 3> curve_splits{25, 50, 75};
  PointCurve point_curve;
  PointCurve point_curve_red;
  PointCurve point_curve_green;
  PointCurve point_curve_blue;
  std::array<float, 8> hsl_hue{};
  std::array<float, 8> hsl_sat{};
  std::array<float, 8> hsl_lum{};
  Wheel grade_shadows;
  Wheel grade_midtones;
  Wheel grade_highlights;
  Wheel grade_global;
  float grade_blending = 50;
  float grade_balance = 0;
  float sharpen_amount = 0;
  float sharpen_radius = 1;
  float sharpen_detail = 25;
  float sharpen_masking = 0;
  float noise_luminance = 0;
  float noise_luminance_detail = 50;
  float noise_color = 0;
  float noise_color_detail = 50;
  float grain_amount = 0;
  float grain_size = 25;
  float grain_roughness = 50;
  float vignette_amount = 0;
  float vignette_midpoint = 50;
  float vignette_roundness = 0;
  float vignette_feather = 50;
  float vignette_highlights = 0;
  std::string vignette_style = "highlightPriority";
  std::uint32_t seed = 0;
  float pixel_scale = 1;     // the pixels' scale against the full-size image
  float encoding_gamma = 0;  // a pure power-law encoding; 0 (or not positive and finite) is sRGB

  bool operator==(const CameraRaw&) const = default;
};

// Every HSL value is 0.
bool hsl_neutral(const CameraRaw& s);
// The region sliders are 0 and every point curve is neutral (fewer than 2 points, or every point
// within 0.001 of the diagonal).
bool curves_neutral(const CameraRaw& s);
// The settings leave every image unchanged, so develop can be skipped.
bool is_identity(const CameraRaw& s);
// A point curve's checks: "a nonempty curve needs at least two points", "at most 16 curve points",
// "curve coordinates must be finite and in 0..=255", "curve inputs must increase by at least one
// level".
std::optional<std::string> validate_curve(const PointCurve& curve);
// The four point curves in order; the first failure as "{key}: {message}".
std::optional<std::string> validate(const CameraRaw& s);

// The JSON form: an object of the camelCase keys (missing keys keep their defaults, unknown ones
// are skipped) or an array of the values in declaration order. Reading does not validate.
base::json::Result<CameraRaw> from_json(const base::json::Value& value);
// All 51 keys, non-finite floats as null.
base::json::Value to_json(const CameraRaw& s);

// Rewrites the pixels (width × height, row-major) in place, stage by stage; alpha is never changed.
// Without float samples the colour is clamped to 0..1 at the end. Identity settings change nothing.
void develop(std::span<Rgba> pixels, std::size_t width, std::size_t height, const CameraRaw& settings,
             bool float_samples);
// The most working memory develop holds at once beside the pixels, in bytes; none when the size
// overflows.
std::optional<std::uint64_t> develop_working_bytes(std::size_t width, std::size_t height, const CameraRaw& settings);

}  // namespace ostrel::algo::camera_raw
