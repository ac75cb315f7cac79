#pragma once
// The Blur Gallery: Tilt-Shift, Iris and Field blur render a spatially varying Gaussian from a
// strength map; Path and Spin blur average along curves through each pixel.

#include <optional>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/base/function_ref.hpp"

namespace ostrel::algo::gallery {

std::vector<float> tilt_shift(const image::Image& window, const geom::Rect& rect, const FilterContext& context,
                              const filters::TiltShift& params);
std::vector<float> iris(const image::Image& window, const geom::Rect& rect, const FilterContext& context,
                        const std::vector<filters::IrisPin>& pins);
std::vector<float> field(const image::Image& window, const geom::Rect& rect, const FilterContext& context,
                         const std::vector<filters::FieldPin>& pins);
// sigma(x, y) of an output pixel, in pixels.
std::vector<float> variable_blur(const image::Image& window, const geom::Rect& rect, bool alpha, float sigma_max,
                                 base::FunctionRef<float(std::int32_t, std::int32_t)> strength);

std::vector<float> path(const image::Image& window, const geom::Rect& rect, const FilterContext& context,
                        const std::vector<filters::BlurPath>& paths);
std::vector<float> spin(const image::Image& window, const geom::Rect& rect, const FilterContext& context,
                        const std::vector<filters::SpinPin>& pins);

namespace spin_plan {
// (sin, cos) pairs for every sample count 2 … 64: the run of n starts at n(n − 1)/2 − 1.
struct Plan {
  std::vector<std::pair<float, float>> table;
};
std::optional<std::vector<Plan>> prepare(const std::vector<filters::SpinPin>& pins);
}  // namespace spin_plan

}  // namespace ostrel::algo::gallery
