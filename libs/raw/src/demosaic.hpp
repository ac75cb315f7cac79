#pragma once
// Demosaicing of white-balanced scene-linear CFA samples into RGB: bilinear, Malvar-He-Cutler and
// adaptive homogeneity-directed interpolation for Bayer mosaics, and a gradient-weighted
// interpolation for any other pattern up to 16 × 16.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/raw/color.hpp"
#include "ostrel/raw/sensor.hpp"

namespace ostrel::raw::demosaic {

inline constexpr std::size_t MARGIN = 6;

// The crop's samples with a mirrored margin of six on every side.
struct Padded {
  std::vector<float> data;
  std::size_t width = 0, height = 0, stride = 0;

  Padded(std::size_t w, std::size_t h);
  float* row(std::size_t y) { return data.data() + (y + MARGIN) * stride + MARGIN; }
  // Interior rows in chunks filled on the pool; fill(chunk index, first row, rows).
  void fill_rows(std::size_t rows_per_chunk, base::FunctionRef<void(std::size_t, std::size_t, std::size_t)> fill);
  void fill_borders();
};

enum class Method : std::uint8_t { Bilinear, Mhc, Ahd };

// A pattern re-origined at the crop's corner.
struct Pattern {
  std::size_t cols = 1, rows = 1;
  std::vector<std::uint8_t> colours;
  static Pattern of(const Cfa& cfa, std::uint64_t x, std::uint64_t y);
};

// `phase` gives the colours of the 2 × 2 quad at the crop's corner; `camera_to_xyz` is the develop's
// white-balanced camera RGB to XYZ D50 matrix (AHD works in Lab); at most `jobs` AHD strips hold
// buffers at once.
std::vector<float> demosaic(const Padded& plane, std::array<std::uint8_t, 4> phase, Method method,
                            const color::Mat3& camera_to_xyz, std::size_t jobs);
std::vector<float> demosaic_cfa(const Padded& plane, const Pattern& pattern);

// min(65536 / w, 256) rows, or 1 row when the width exceeds 65536.
inline std::size_t rows_per_chunk(std::size_t w) { return w <= 65536 ? std::min<std::size_t>(65536 / w, 256) : 1; }

}  // namespace ostrel::raw::demosaic
