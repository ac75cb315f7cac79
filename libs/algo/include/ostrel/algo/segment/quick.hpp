#pragma once
// Quick Selection: one brush stroke becomes the soft selection of the object it paints over. The
// stroke's neighbourhood is cut coarse to fine (cut_levels) between the stroke pixels and a pull
// towards background that grows with the distance from the stroke; the working area grows, margins
// tried in parallel, until the object no longer touches its edge.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/algo/segment/grid_cut.hpp"
#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/algo/selection/mask.hpp"

namespace ostrel::algo::segment::quick {

// The tuning of the cut; the command always passes these defaults.
struct QuickParams {
  std::uint64_t budget = 300000;
  float far_scale = 0.004079f;
  float far_gain = 0.002651f;
  float far_power = 0.98885f;
  float edge_floor = 0.018847f;
  float edge_contrast = 0.04845f;
  float edge_power = 1.98549f;
  float seed_base = 1.69371f;
  float seed_per_radius = 0.103003f;
};

using Point = std::pair<float, float>;

// The region for a stroke of document points painted with a brush of `brush_size` pixels over the
// canvas rectangle; none without points or when the stroke misses the canvas.
std::optional<selection::Region> quick_select_with(const Sampler& sampler, const geom::Rect& canvas,
                                                   std::span<const Point> points, const QuickParams& params,
                                                   float brush_size);

// Coarse-to-fine cut: labels 0 free, 1 seed (foreground), other fixed background; `weights` the
// pull of each pixel to the background; g × scale the link weight of a squared colour difference.
// Images above `budget` pixels are halved and only the band within 3 pixels of the coarse boundary
// is re-cut. Absent when interrupted; empty when the sizes do not fit.
std::optional<Mask> cut_levels(const RgbImage& image, std::span<const std::uint8_t> labels,
                               std::span<const float> weights, WeightFn g, std::uint64_t budget, float scale,
                               Cancel interrupt);

// The stroke's pixels: within `radius` of a segment between consecutive points, plus each point's
// own pixel.
Mask stroke_mask(std::span<const Point> points, std::uint64_t w, std::uint64_t h, float radius);
// Bilinear upsampling of a 0/1 mask to coverage bytes (factor 1 maps to 0/255).
std::vector<std::uint8_t> upsample(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h,
                                   std::uint64_t factor, std::uint64_t out_w, std::uint64_t out_h);

}  // namespace ostrel::algo::segment::quick
