#pragma once
// Registering whole images against each other at a reduced working size, and rendering a registered
// image onto the panorama canvas: what the panorama command and Auto-Align share.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/panorama/alignment.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::panorama {

// The rectangle reduced by `step`: one luminance (composited over black, divided by the coverage)
// and one mean alpha per step × step block. An empty rectangle gives one zero cell.
struct LumaAlpha {
  std::vector<float> luma, alpha;
  std::size_t width = 1, height = 1;
};
LumaAlpha luma_alpha(const raster::Surface& surface, const geom::Rect& rect, std::size_t step);
// Non-zero where the alpha is above 0.5; empty when no alpha is below 0.5.
std::vector<std::uint8_t> coverage_mask(std::span<const float> alpha);

struct RegisterImage {
  const raster::Surface* surface = nullptr;
  geom::Rect rect;
};

// The longest side works at no more than 1200 pixels.
std::size_t registration_factor(std::span<const RegisterImage> images) noexcept;

// Feature registration of the images; placements, focal length and rms in full-resolution pixels.
// `focal_mm` is a 35 mm-equivalent focal length. None when the images share too little detail.
std::optional<Alignment> register_images(std::span<const RegisterImage> images, Layout layout,
                                         std::optional<std::size_t> reference, bool geometric_correction,
                                         std::optional<double> focal_mm);

// The placement followed by a move of (dx, dy).
Placement shifted(const Placement& placement, double dx, double dy) noexcept;

// The pixels of `rect` where the placement, moved by (dx, dy), puts them. A planar placement without
// radial distortion is a projective warp; every other one a mesh warp of its forward mapping.
// `keep_default` warps a single-channel mask over its own default instead of transparency.
std::expected<raster::Surface, raster::AllocationError> warp_placed(const raster::Surface& source,
                                                                    const geom::Rect& rect,
                                                                    const Placement& placement,
                                                                    transform::Interp interp, double dx = 0,
                                                                    double dy = 0, bool keep_default = false);

}  // namespace ostrel::algo::panorama
