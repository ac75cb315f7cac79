#pragma once
// Demosaicing of white-balanced scene-linear CFA samples into RGB: bilinear, Malvar-He-Cutler and
// adaptive homogeneity-directed interpolation for Bayer mosaics, and a gradient-weighted
// interpolation for any other pattern up to 16 × 16.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/raw/color.hpp"
#include "ostrel/raw/sensor.hpp"

namespace ostrel::raw::demosaic {

inline constexpr std::size_t MARGIN = 6;

// Mirror of index i about the edges of [0, n), without repeating the edge sample.
std::size_t mirror(std::int64_t i, std::size_t n);

// The crop's samples with a mirrored margin of six on every side; or a band of its rows, whose
// margin above and below holds the neighbouring rows of the crop (mirrored only past its edges), so
// that the band demosaics as those rows of the whole crop do.
struct Padded {
  std::vector<float> data;
  std::size_t width = 0, height = 0, stride = 0;

  Padded() = default;
  Padded(std::size_t w, std::size_t h);
  float* row(std::size_t y) { return data.data() + (y + MARGIN) * stride + MARGIN; }
  // Interior rows in chunks filled on the pool; fill(chunk index, first row, rows).
  void fill_rows(std::size_t rows_per_chunk,
                 base::FunctionRef<void(std::size_t, std::size_t, std::size_t)> fill);
  void fill_borders();
  // The band of `rows` rows, keeping the room of the band before: every row of data, margin rows
  // included, is then written by the caller, each followed by fill_row_borders.
  void shape_band(std::size_t w, std::size_t rows);
  // The left and right margins of data row j (0 is the top margin's first row) from its samples.
  void fill_row_borders(std::size_t j);
};

enum class Method : std::uint8_t { Bilinear, Mhc, Ahd };

// A pattern re-origined at the crop's corner.
struct Pattern {
  std::size_t cols = 1, rows = 1;
  std::vector<std::uint8_t> colours;
  static Pattern of(const Cfa& cfa, std::uint64_t x, std::uint64_t y);
};

// Finished RGB of plane row y, columns [x0, x0 + n), three floats a pixel. Called on the workers,
// once for each place, for pieces of rows in any order; the floats last only for the call.
using RgbSink = base::FunctionRef<void(std::size_t y, std::size_t x0, std::size_t n, const float* rgb)>;

// The working buffers of the AHD strips, kept from one band to the next so that their pages are
// touched once.
class AhdScratch {
 public:
  AhdScratch();
  ~AhdScratch();
  struct Buffers;
  std::unique_ptr<Buffers> take();
  void give(std::unique_ptr<Buffers> buffers);

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<Buffers>> free_;
};

// `phase` gives the colours of the 2 × 2 quad at the plane's corner; `camera_to_xyz` is the develop's
// white-balanced camera RGB to XYZ D50 matrix (AHD works in Lab); at most `jobs` AHD strips hold
// buffers at once.
std::vector<float> demosaic(const Padded& plane, std::array<std::uint8_t, 4> phase, Method method,
                            const color::Mat3& camera_to_xyz, std::size_t jobs);
// The same values handed to `sink` piece by piece instead of into one plane.
void demosaic_rows(const Padded& plane, std::array<std::uint8_t, 4> phase, Method method,
                   const color::Mat3& camera_to_xyz, std::size_t jobs, AhdScratch& scratch, RgbSink sink);
std::vector<float> demosaic_cfa(const Padded& plane, const Pattern& pattern);

// min(65536 / w, 256) rows, or 1 row when the width exceeds 65536.
inline std::size_t rows_per_chunk(std::size_t w) { return w <= 65536 ? std::min<std::size_t>(65536 / w, 256) : 1; }

}  // namespace ostrel::raw::demosaic
