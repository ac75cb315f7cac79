#pragma once
// Select Subject: the main subject of a photo without any hint. On a working copy of about 110,000
// pixels a saliency map thresholded by Otsu seeds GrabCut; a backdrop pass models the colours of the
// image border and cuts again; holes are filled by the colour models and the mask is finished at
// full resolution.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

#include "ostrel/algo/segment/gmm.hpp"
#include "ostrel/algo/segment/grid_cut.hpp"
#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/raster/interrupt.hpp"

namespace ostrel::algo::segment::subject {

// Per pixel 0..1: how strongly the pixel stands out (superpixel boundary connectivity and contrast,
// smoothed over the superpixel graph, blended with the pixel's Lab distance from the mean colour).
std::vector<float> saliency(const RgbImage& image);

// Otsu's threshold over a 256-bin histogram of values clamped to 0..1.
float otsu(std::span<const float> values);

struct Backdrop {
  Mask mask;
  ModelPair models;
};
// A second cut with the colours of the image border, away from the subject's box, as background:
// Cancelled, nothing (no usable backdrop), or the new mask and models.
std::variant<raster::interrupt::Cancelled, std::monostate, Backdrop> backdrop_pass(const RgbImage& image,
                                                                                   std::span<const std::uint8_t> mask,
                                                                                   Cancel interrupt);

// The subject of `rect` read through `sampler`: a region, no region (nothing found), or Cancelled.
// Select Subject passes raster::interrupt::never; Remove Background its job's cancel flag.
std::expected<std::optional<selection::Region>, raster::interrupt::Cancelled> select_subject_with(
    const Sampler& sampler, const geom::Rect& rect, Cancel interrupt);

}  // namespace ostrel::algo::segment::subject
