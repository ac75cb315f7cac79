#pragma once
// Refine Edge: a coarse selection mask turned into a soft matte that follows the image's edges,
// tile by tile on the worker pool.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/matting/brush.hpp"
#include "ostrel/algo/matting/guided.hpp"
#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::algo::matting {

struct RefineParams {
  float radius = 0;       // width of the uncertain band; ≤ 0 switches the guided filter off
  float smooth = 0;       // 0..100
  float feather = 0;      // pixels
  float contrast = 0;     // 0..100; ≤ 0 is off
  float shift_edge = 0;   // −100..100, percent of max(radius, 4)
  bool smart_radius = false;

  // The margin every tile reads around itself.
  std::int32_t halo() const;
  friend bool operator==(const RefineParams&, const RefineParams&) = default;
};

// Quick Selection's "enhanceEdge" and Remove Background's "refine".
inline constexpr RefineParams QUICK_SELECTION_EDGE{4, 15, 0, 25, 0, true};
inline constexpr RefineParams REMOVE_BACKGROUND_EDGE{2, 10, 0.5f, 10, 0, true};

using Morphology = std::function<std::vector<float>(std::span<const float>, std::uint64_t, std::uint64_t,
                                                    std::uint64_t, bool)>;

// The refined region, trimmed to its non-zero bytes; absent when nothing is selected. The mask is 0
// outside `mask_bounds`; `morphology` is `morph`.
std::optional<selection::Region> refine_mask_with(const segment::Sampler& sampler, const MaskReader& mask,
                                                  const geom::Rect& mask_bounds, const geom::Rect& canvas,
                                                  const RefineParams& settings, const brush::EdgeBrush* brush,
                                                  const Morphology& morphology);

// The rectangle refine_mask_with computes: the mask bounds grown by the margin the settings reach,
// with the brush's painted area, within the canvas. The refined region lies inside it, and the mask
// is left as it was outside it.
geom::Rect refine_area(const geom::Rect& mask_bounds, const geom::Rect& canvas, const RefineParams& settings,
                       const brush::EdgeBrush* brush);

// The width in pixels of the colour transition at each pixel: local contrast over the steepest
// local slope in the square of radius r.
std::vector<float> edge_width(const segment::RgbImage& image, std::uint64_t r);

namespace brush {
// The colour-line estimate of coverage where the strengths are positive, from the foreground and
// background seeds of the mask (near window q, far window 4q); elsewhere the mask.
std::vector<float> estimate(const segment::RgbImage& image, std::span<const float> mask,
                            std::span<const float> strengths, std::uint64_t q);
}  // namespace brush

}  // namespace ostrel::algo::matting
