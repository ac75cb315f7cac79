#pragma once
// Radial Blur: each pixel averaged along an arc around a centre (spin) or along the line towards it
// (zoom), sampled on the fly or from a table of factors prepared once per area.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/algo/filters/image.hpp"
#include "ostrel/algo/filters/params.hpp"
#include "ostrel/base/function_ref.hpp"

namespace ostrel::algo::blur::radial {

std::vector<float> radial(const image::Image& image, const geom::Rect& area, const geom::Rect& frame, bool alpha,
                          filters::RadialMethod method, filters::RadialQuality quality, float amount, float center_x,
                          float center_y);

struct Plan {
  std::vector<std::pair<float, float>> factors;
  std::pair<float, float> center{0, 0};
  std::size_t max_steps = 1;
  float strength = 0;
  bool zoom = false;

  static std::optional<Plan> for_area(const geom::Rect& frame, filters::RadialMethod method,
                                      filters::RadialQuality quality, const geom::Rect& area,
                                      base::FunctionRef<bool()> cancelled, float amount, float center_x, float center_y);
  // Fills one tile; false when the cancel query stopped it.
  bool dispatch(const image::Image& image, const geom::Rect& tile, bool alpha, base::FunctionRef<bool()> cancelled,
                std::span<float> out) const;
};

}  // namespace ostrel::algo::blur::radial
