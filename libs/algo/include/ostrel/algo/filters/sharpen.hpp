#pragma once
// Unsharp Mask (exact on a window, or through FFTs along rows and columns of a whole area), Smart
// Sharpen and High Pass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::algo::sharpen {

std::vector<float> unsharp(const image::Image& window, const geom::Rect& rect, bool alpha, float amount, float radius,
                           float threshold);
std::vector<float> smart(const image::Image& window, const geom::Rect& rect, bool alpha, float amount, float radius,
                         float reduce_noise);
std::vector<float> high_pass(const image::Image& window, const geom::Rect& rect, bool alpha, float radius);

namespace exact {
// The rect's pixels, or none when cancelled or refused.
std::optional<std::vector<float>> run(const image::Image& window, const geom::Rect& rect, bool alpha,
                                      base::FunctionRef<bool()> cancelled, float amount, float radius, float threshold);
// The same from the window's rows read as they are needed: `row(y, x0, x1, buffer)` writes the
// pixels [x0, x1) of row y, as the window holds them (zero outside it), into `buffer`.
using WindowRow = base::FunctionRef<void(std::int64_t y, std::int64_t x0, std::int64_t x1, float* buffer)>;
std::optional<std::vector<float>> run_rows(WindowRow row, std::size_t channels, const geom::Rect& rect, bool alpha,
                                           base::FunctionRef<bool()> cancelled, float amount, float radius,
                                           float threshold);
}  // namespace exact

namespace fft {
// A copy of the surface with the area sharpened, or none.
std::optional<raster::Surface> run(const raster::Surface& surface, const geom::Rect& area,
                                   const raster::Surface* selection, const std::optional<geom::Rect>& clip,
                                   const FilterCallbacks& callbacks, float amount, float radius);
}  // namespace fft

}  // namespace ostrel::algo::sharpen
