#pragma once
// The shared last steps of the smart selections: connected components and the mask filters built
// on them, and finish_region_with, which brings a coarse hard mask back to a soft full-resolution
// Region (band re-cut by colour models, softened edge, trimmed rectangle).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/segment/gmm.hpp"
#include "ostrel/algo/segment/grid_cut.hpp"
#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/raster/interrupt.hpp"

namespace ostrel::algo::segment {

// Component labels (0 outside the mask, 1, 2, … in order of each component's first pixel) and the
// pixel count of every label (entry 0 is 0).
struct Components {
  std::vector<std::uint32_t> labels;
  std::vector<std::uint64_t> sizes;
};

// 8-connected and 4-connected labelling of a w × h mask (non-zero bytes are set).
Components components(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h);
Components components4(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h);

// The 8-connected components of the mask that hold a seed pixel.
Mask keep_seeded(std::span<const std::uint8_t> mask, std::span<const std::uint8_t> seeds, std::uint64_t w,
                 std::uint64_t h);
// Keeps components of at least keep_fraction × the largest and fills enclosed holes (4-connected
// background not touching the border) of at most fill_fraction × the kept area.
Mask clean_mask(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h, float keep_fraction,
                float fill_fraction);
// Fills enclosed holes up to small_fraction of the area, and those up to large_fraction whose
// colours cost no more under the foreground model than under the background.
Mask fill_holes_by_model(std::span<const std::uint8_t> mask, const RgbImage& image, const gmm::Gmm& fg,
                         const gmm::Gmm& bg, float small_fraction, float large_fraction);
// Softens the edges of a coverage mask in place by its 3 × 3 neighbourhood; flat areas keep.
void antialias_u8(std::span<std::uint8_t> coverage, std::uint64_t w, std::uint64_t h);

// A coarse 0/1 mask of lw × lh cells covering `rect` at 1 / scale, finished at full resolution:
// upsampled, its boundary band re-cut by the models when given, softened and trimmed. No region
// when nothing is covered; Cancelled when `cancel` fired inside the band cut.
std::expected<std::optional<selection::Region>, raster::interrupt::Cancelled> finish_region_with(
    const Sampler& sampler, const geom::Rect& rect, std::uint64_t scale, std::span<const std::uint8_t> coarse,
    std::uint64_t lw, std::uint64_t lh, const ModelPair* models, Cancel cancel);

}  // namespace ostrel::algo::segment
