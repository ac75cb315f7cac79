/*
 * Turns a vector mask into per-pixel coverage. The constructor settles the mask to either one
 * constant or a rasteriser; both render methods read that and then apply the density, so one
 * compiled mask can serve many rectangles.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/vector/render.hpp"
#include "ostrel/vector/render_mask.hpp"

namespace ostrel::vector {
namespace {

CompiledVectorMask::Coverage coverage_of(const doc::vector::VectorMask& mask) {
  if (!mask.enabled) return 1.0f;
  const bool has_knot =
      std::ranges::any_of(mask.path.subpaths, [](const auto& sp) { return !sp.knots.empty(); });
  // Without knots there is no outline to rasterise: a plain path then shows everything and an
  // inverted one hides everything.
  if (!has_knot) return mask.path.inverted ? 0.0f : 1.0f;
  return fill_rasterizer(mask.path, 0.01);
}

}  // namespace

// A density below 0 counts as 0, which turns every value into 1; at 1 or more the coverage stays
// as it is.
CompiledVectorMask::CompiledVectorMask(const doc::vector::VectorMask& mask)
    : coverage_(coverage_of(mask)),
      use_density_(mask.enabled && mask.density < 1),
      density_(std::fmax(mask.density, 0.0f)) {}

std::vector<float> CompiledVectorMask::render(const geom::Rect& rect) const {
  std::vector<float> values;
  if (const auto* r = std::get_if<raster::Rasterizer>(&coverage_)) {
    values = r->render(rect);
  } else {
    values.assign(rect.area(), std::get<float>(coverage_));
  }
  apply_density(values);
  return values;
}

std::vector<float> CompiledVectorMask::render_sequential(const geom::Rect& rect) const {
  std::vector<float> values;
  if (const auto* r = std::get_if<raster::Rasterizer>(&coverage_)) {
    // render_into writes into this buffer, so it must already hold one float per pixel.
    values.resize(rect.area());
    r->render_into(rect, values);
  } else {
    values.assign(rect.area(), std::get<float>(coverage_));
  }
  apply_density(values);
  return values;
}

void CompiledVectorMask::apply_density(std::vector<float>& values) const {
  if (!use_density_) return;
  // A partly dense mask only dims what it hides: density 0.6 leaves 0.4 of a hidden pixel.
  for (float& v : values) v = 1.0f - density_ * (1.0f - v);
}

std::vector<float> vector_mask_values(const doc::vector::VectorMask& mask, const geom::Rect& rect) {
  return CompiledVectorMask(mask).render(rect);
}

}  // namespace ostrel::vector
