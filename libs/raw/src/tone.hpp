#pragma once
// The raw developer's analysis on reduced images: block means, the 0.1 % quantile and the grid
// filters (box mean, guided filter and its linear fit, bilinear lookup, gaussian and minimum), the
// local tone map built from them, and the haze estimate.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/raw/develop.hpp"

namespace ostrel::raw::tone {

// Fills `out` with `n` pixels of image row y from column x0 on, N floats each.
using RowSource = base::FunctionRef<void(std::size_t y, std::size_t x0, std::size_t n, float* out)>;

// Block means of f × f blocks (the last ones smaller): ceil(W / f) × ceil(H / f) entries of N floats.
std::vector<float> reduce(std::size_t width, std::size_t height, std::size_t f, std::size_t channels, RowSource source);
// The value at rank round((n − 1) × 0.001) in IEEE total order; at least one value.
float quantile(std::span<const float> values);
std::vector<float> box_mean(std::span<const float> grid, std::size_t w, std::size_t h, std::size_t r);
std::pair<std::vector<float>, std::vector<float>> linear_fit(std::span<const float> guide, std::span<const float> target,
                                                             std::size_t w, std::size_t h, std::size_t r, float eps);
std::vector<float> guided(std::span<const float> guide, std::span<const float> target, std::size_t w, std::size_t h,
                          std::size_t r, float eps);
float bilinear(std::span<const float> grid, std::size_t gw, std::size_t gh, std::size_t width, std::size_t height,
               std::size_t x, std::size_t y);
std::vector<float> gauss(std::span<const float> grid, std::size_t w, std::size_t h, float sigma);
std::vector<float> min_filter(std::span<const float> grid, std::size_t w, std::size_t h, std::size_t r);

using raw::ToneSettings;

// One level: local linear coefficients against log luminance on a coarse grid.
struct Upsampled {
  std::vector<float> slope, offset;
  std::size_t grid_width = 0, grid_height = 0;
  float log_floor = 0;
};

struct ToneMap {
  std::optional<Upsampled> local;
  std::optional<Upsampled> texture;
  std::size_t width = 0, height = 0;
  float black_point = 0;

  // Whether build makes a map for these settings; without one no pixel is measured.
  static bool wanted(const ToneSettings& settings, float tone_black);
  // `luminance` gives one non-negative float per pixel; `tone_black` is the sensor's amount.
  static std::optional<ToneMap> build(std::size_t width, std::size_t height, RowSource luminance,
                                      const ToneSettings& settings, float tone_black);
};

float black_level(std::size_t width, std::size_t height, RowSource luminance, float tone_black);

struct Haze {
  std::vector<float> transmission;  // per block; empty for a veil
  std::size_t width = 0, height = 0;
  std::size_t grid_width = 0, grid_height = 0;
  std::array<float, 3> airlight{};
  float veil = 0;

  static bool wanted(float amount);
  // `colour` gives three non-negative floats per pixel (linear ProPhoto RGB); none for amount 0.
  static std::optional<Haze> build(std::size_t width, std::size_t height, RowSource colour, float amount);
};

}  // namespace ostrel::raw::tone
