#pragma once
// The Relight filter's kernel: the image's smoothed brightness is taken as a height field and shaded
// by one directional light plus ambient light; the shading replaces the large-scale light while the
// detail and colour (the image divided by that brightness) stay.

#include <cstdint>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/image.hpp"
#include "ostrel/algo/filters/params.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::algo::relight {

// The smoothing of a softness over a surface's bounds, the step of the slope estimate, and how far
// beyond an area the kernel reads.
struct Sizes {
  float sigma = 2.0f;
  std::int32_t k = 2;
  std::int32_t margin = 9;
};
Sizes sizes(float softness, const geom::Rect& bounds) noexcept;

// The area's new pixels (interleaved like the source). The source must cover the area widened by
// sizes().margin for the result to match a whole-surface run; what lies outside reads as zero.
// Degenerate parameters (no intensity) and pixels that are transparent or not finite come back
// unchanged. Large areas are worked in bands so no working buffer passes about 8,000,000 pixels.
std::vector<float> relight(const image::Image& source, const geom::Rect& rect, const FilterContext& context,
                           const filters::Relight& params);

// One rectangle at once, whatever its size.
std::vector<float> relight_rect(const image::Image& source, const geom::Rect& rect, color::ColorMode mode,
                                bool alpha, const filters::Relight& params, std::int32_t k, float sigma);

}  // namespace ostrel::algo::relight
