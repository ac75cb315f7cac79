#pragma once
// Window filters of refine-edge matting and the adapters between masks, regions and surfaces. A
// window of radius r is clipped to the image and every mean divides by the pixels inside it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::matting {

// A function from a rectangle to its mask values 0..1, row-major; callable from several threads.
using MaskReader = std::function<std::vector<float>(const geom::Rect&)>;

// The mean over the clipped window, by running sums: the cost per pixel does not depend on r.
std::vector<float> box_mean(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t r);
// The guided filter (He, Sun and Tang) of p with a grey guide.
std::vector<float> guided_filter_gray(std::span<const float> guide, std::span<const float> p, std::uint64_t w,
                                      std::uint64_t h, std::uint64_t r, float eps);
// The guided filter of p with an RGB guide; w and h are the guide's.
std::vector<float> guided_filter_color(const segment::RgbImage& guide, std::span<const float> p, std::uint64_t r,
                                       float eps);
// The separable Gaussian blur with edge pixels repeated; σ below 0.1 gives a copy.
std::vector<float> gaussian_blur(std::span<const float> values, std::uint64_t w, std::uint64_t h, float sigma);

// A selection surface holding the region's bytes, with no stored tile outside its rectangle. Its
// default pixel is `outside` (0..255): the coverage of everything beyond the rectangle, which a mask
// refined from a mask that reveals everything keeps.
raster::Surface region_surface(const selection::Region& region, std::uint8_t outside = 0);
MaskReader region_reader(std::shared_ptr<const selection::Region> region);
MaskReader surface_reader(raster::Surface surface);

}  // namespace ostrel::algo::matting
