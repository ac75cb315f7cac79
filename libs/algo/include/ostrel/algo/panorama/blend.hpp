#pragma once
// Blending images that already lie on one canvas: their exposure gains and vignetting estimated from
// the overlaps, the canvas cut into one region per image along seams of least difference, and the
// regions merged band by band so that seams stay sharp for detail and soft for tone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/algo/panorama/placement.hpp"
#include "ostrel/base/function_ref.hpp"

namespace ostrel::algo::panorama {

// One image warped onto the common canvas and cut to its occupied rectangle.
struct RoiImage {
  std::vector<float> pixels;  // width × height × channels, interleaved colour samples
  std::vector<float> alpha;   // coverage, width × height
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t channels = 0;
  std::int32_t x = 0;  // origin on the canvas
  std::int32_t y = 0;
};

// An image's rectangle on the canvas, where only its rows are read.
struct BlendImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::int32_t x = 0;  // origin on the canvas
  std::int32_t y = 0;
};

// ---- Exposure gains and vignetting ----

struct Photometric {
  std::vector<std::vector<float>> gains;  // per image, one per channel of the first image
  std::array<double, 2> vignetting{0, 0};  // a, b of exp(a·r² + b·r⁴)
};

// The photographs' placements on the canvas and their own sizes, for the radii of the falloff.
struct PhotometricGeometry {
  std::span<const Placement> placements;
  std::span<const std::pair<std::size_t, std::size_t>> sizes;
};

// An image's row `row` as it stands: `pixels` (width × channels) and `alpha` (width).
using ImageRow =
    base::FunctionRef<void(std::size_t i, std::size_t row, std::span<float> pixels, std::span<float> alpha)>;

// Unit gains and no vignetting unless asked, and whenever the overlaps give fewer than 20 samples.
// The vignetting is solved only with a geometry. Reads the rows of a sparse grid.
Photometric photometric(std::span<const BlendImage> images, std::size_t channels, ImageRow row,
                        const PhotometricGeometry* geometry, bool exposure, bool vignette);

// ---- Seams ----

// One label per cell of a W × H grid: the index of the image that supplies it, −1 where none covers
// it. Images are laid down in `order`; each value and mask list holds W·H entries.
std::vector<std::int32_t> seam_labels(std::size_t width, std::size_t height,
                                      std::span<const std::vector<float>> values,
                                      std::span<const std::vector<std::uint8_t>> masks, std::span<const std::size_t> order);

// ---- Pyramid resampling ----

struct Raster {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<float> samples;  // width × height × channels
};
// Halved (rounding up) with the 1-4-6-4-1 binomial filter, edges replicated.
Raster reduce(std::size_t w, std::size_t h, std::size_t channels, std::span<const float> samples);
// Bilinear enlargement to any size, source pixel i centred on target position 2i + 0.5.
std::vector<float> expand(std::size_t w, std::size_t h, std::size_t channels, std::span<const float> samples,
                          std::size_t target_w, std::size_t target_h);
// Fills every pixel whose known-mask value is below 1 from averages of the known pixels over ever
// coarser 2 × 2 blocks; a fraction blends the pixel with the fill.
void push_pull(std::size_t w, std::size_t h, std::size_t channels, std::span<float> samples,
               std::span<const float> known);

// ---- Multi-band blending ----

// Rows [begin, end) and columns [x0, x1) of image `i`'s rectangle: `pixels` (x1 − x0 pixels of
// channels samples per row), `alpha` (its coverage) and `weight` (x1 − x0 per row each; only values
// above 0 count). Called from the pool's workers at once, for any rows and columns and more than
// once for a pixel.
using BlendRows =
    base::FunctionRef<void(std::size_t i, std::size_t begin, std::size_t end, std::size_t x0, std::size_t x1,
                           std::span<float> pixels, std::span<float> alpha, std::span<float> weight)>;
// Canvas rows [begin, end) of the blend: `samples` (width × channels per row) and `coverage` (width
// per row, or empty where it was not asked for). Called from top to bottom, one band after the other.
using BlendedRows = base::FunctionRef<void(std::size_t begin, std::size_t end, std::span<const float> samples,
                                           std::span<const float> coverage)>;

// The blend `multiband` makes, with the images' rows read when needed and the canvas handed out
// `band` rows at a time. Besides a band of rows it holds, per image, one quarter-size raster (its
// hole fill) and its first reduction where it weighs, and for the canvas the levels below the
// finest. Without `coverage` the canvas coverage is not made, and the images' rows are read only
// where they weigh.
void multiband_rows(std::size_t width, std::size_t height, std::size_t channels,
                    std::span<const BlendImage> images, BlendRows rows, BlendedRows out, std::size_t levels,
                    std::size_t band = 64, bool coverage = true);

// The images (origins relative to the canvas) blended with their weight lists (width × height of
// each image; only values above 0 count) in `levels` bands: the W × H × channels blended samples and
// the canvas coverage.
std::pair<std::vector<float>, std::vector<float>> multiband(std::size_t width, std::size_t height,
                                                            std::span<const RoiImage> images,
                                                            std::span<const std::vector<float>> weights,
                                                            std::size_t levels);

}  // namespace ostrel::algo::panorama
