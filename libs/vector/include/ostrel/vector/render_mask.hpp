#pragma once
// Vector masks as mask values: 0 hidden to 1 shown, with the mask's density applied. The feather is
// the compositor's business.

#include <variant>
#include <vector>

#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/vector/raster.hpp"

namespace ostrel::vector {

class CompiledVectorMask {
 public:
  // Where the mask shows: a rasteriser, or one value everywhere (a disabled mask shows everything,
  // an enabled one without knots everything or, inverted, nothing).
  using Coverage = std::variant<raster::Rasterizer, float>;

  explicit CompiledVectorMask(const doc::vector::VectorMask& mask);

  // Width × height values, row-major; large rectangles use the worker pool.
  std::vector<float> render(const geom::Rect& rect) const;
  // The same values, computed on the calling thread only.
  std::vector<float> render_sequential(const geom::Rect& rect) const;

  const Coverage& coverage() const noexcept { return coverage_; }
  bool use_density() const noexcept { return use_density_; }
  float density() const noexcept { return density_; }

 private:
  void apply_density(std::vector<float>& values) const;

  Coverage coverage_;
  bool use_density_ = false;
  float density_ = 1;
};

// Compiles the mask and renders `rect`.
std::vector<float> vector_mask_values(const doc::vector::VectorMask& mask, const geom::Rect& rect);

}  // namespace ostrel::vector
