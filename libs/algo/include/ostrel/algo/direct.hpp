#pragma once
// Direct photometric registration: a moving grey image brought onto a reference by searching the
// parameters of a motion that make the two alike pixel by pixel, coarse to fine over Gaussian
// pyramids with a bounded Nelder-Mead simplex; and the moving image resampled with the result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/algo/transform.hpp"

namespace ostrel::algo::direct {

// Borrowed: width × height values and an optional mask (empty, or one byte per pixel, non-zero where the
// pixel is valid). Both sides at least 1.
struct GrayPlane {
  std::span<const float> values;
  std::size_t width = 1;
  std::size_t height = 1;
  std::span<const std::uint8_t> mask;
};

struct Lvl {
  std::vector<float> values;
  std::vector<std::uint8_t> mask;  // empty when every pixel is valid
  std::size_t width = 0;
  std::size_t height = 0;
};

// tx, ty (fractions of the width and height), scale, angle (radians), aspect, shear, px, py.
using Params = std::array<double, 8>;
inline constexpr Params IDENTITY{0, 0, 1, 0, 1, 0, 0, 0};

// Model codes: 0 translation, 1 rigid, 2 similarity, 3 and above all eight parameters.
struct DirectFit {
  Params params = IDENTITY;
  transform::Homography homography;  // moving pixels onto reference pixels, at full size
  double rms = 0;
  std::size_t overlap = 0;
  double correlation = 0;
};

struct Cost {
  double rms = 1e9;
  std::size_t count = 0;
  double correlation = 0;
};

// The homography of a parameter vector for an image of w × h pixels, about the image centre.
transform::Homography homography(const Params& p, double w, double h) noexcept;

// Searches from `initial` (finite; also the centre of the search box) down to `finest_level`.
DirectFit register_planes(const GrayPlane& reference, const GrayPlane& moving, std::uint8_t model,
                          const Params& initial, std::size_t finest_level);

struct Warped {
  std::vector<float> values;
  std::vector<std::uint8_t> valid;
};
// The image resampled through the homography of `p` built with its own size.
Warped warp(const GrayPlane& image, const Params& p);

std::vector<Lvl> levels(const GrayPlane& image);
std::vector<float> reduce(std::span<const float> values, std::size_t w, std::size_t h, std::size_t new_w,
                          std::size_t new_h);
Cost cost(const Lvl& reference, const Lvl& moving, const Params& p);
// Spline16 interpolation with edge replication.
float sample(std::span<const float> values, std::size_t w, std::size_t h, double x, double y) noexcept;

}  // namespace ostrel::algo::direct
