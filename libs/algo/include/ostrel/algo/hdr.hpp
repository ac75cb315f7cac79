#pragma once
// Merge to HDR: aligning a bracketed series by median threshold bitmaps, estimating its relative
// exposures, recovering the camera's response curve, merging the series into linear radiance, and
// tone-mapping that radiance back to display values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/algo/tone.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::hdr {

using raster::Rgba;

// Rows [y0, y1) of image `image` of a series (width × (y1 − y0) pixels, row after row) written into
// `out`. Called from the pool's tasks at once: the merge reads its images a band of rows at a time,
// so that a series is never held whole as floats.
using ImageRows = base::FunctionRef<void(std::size_t image, std::size_t y0, std::size_t y1, std::span<Rgba> out)>;

// ---- Alignment and exposure estimation ----

// The integer translation (dx, dy) for which reference(x, y) and image(x − dx, y − dy) agree, found
// over `levels` halvings of grey images (row-major, nominally 0..1).
std::pair<std::int32_t, std::int32_t> mtb_offset(std::size_t width, std::size_t height, std::span<const float> reference,
                                                 std::span<const float> image, std::size_t levels);
// Each output pixel the mean of a 2 × 2 block, of (width / 2) × (height / 2).
std::vector<float> shrink(std::size_t width, std::size_t height, std::span<const float> grey);
// Threshold bits (above the median) and exclusion bits (farther than 4/255 from it); not empty.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> bitmaps(std::span<const float> grey);
// Relative linear exposures guessed from the images, one per image in input order; the images all
// as long as the first.
std::vector<double> estimate_exposures(std::span<const std::span<const Rgba>> images);
// The same of `count` images of width × height read through `rows`.
std::vector<double> estimate_exposures(std::size_t width, std::size_t height, std::size_t count, ImageRows rows);

// ---- Response curve and merge ----

struct MergeOptions {
  std::optional<std::size_t> ghost_base;
  std::vector<double> exposures;  // one per image, all > 0
  std::optional<std::array<std::vector<double>, 3>> curves;
  bool remove_ghosts = false;
};

struct Merged {
  std::vector<Rgba> image;                   // linear radiance
  std::array<std::vector<double>, 3> curves;  // g(z), 256 entries each, g(128) = 0
  std::size_t reference = 0;
  double ghost_fraction = 0;
  double dynamic_range = 0;  // stops between the 1 % and 99.9 % luminance
};

// Sorted distinct indices of flat pixels of image `image` spread over the brightness range; at most
// `count`.
std::vector<std::size_t> sample_pixels(std::size_t width, std::size_t height, ImageRows rows, std::size_t image,
                                       std::size_t count);
// One channel's curve from the 8-bit samples of every image and their log exposures.
std::vector<double> response_curve(std::span<const std::vector<std::uint8_t>> samples,
                                   std::span<const double> log_exposures, double lambda);
// The images all width × height and aligned; at least one.
Merged merge(std::size_t width, std::size_t height, std::span<const std::span<const Rgba>> images,
             const MergeOptions& options);
// The same of `count` images read through `rows`.
Merged merge(std::size_t width, std::size_t height, std::size_t count, ImageRows rows, const MergeOptions& options);

// ---- Tone mapping ----

struct ExposureGamma {
  float exposure = 0;  // stops
  float gamma = 1;
};
struct HighlightCompression {};
struct EqualizeHistogram {};
using ToneMethod = std::variant<tone::HdrToningParams, ExposureGamma, HighlightCompression, EqualizeHistogram>;

// Linear radiance to display sRGB 0..1, in place; alpha is never changed.
void tone_map(std::span<Rgba> pixels, std::size_t width, std::size_t height, const ToneMethod& method);

}  // namespace ostrel::algo::hdr
