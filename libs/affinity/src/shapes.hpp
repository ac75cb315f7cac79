#pragma once
// Parametric shapes: an object whose class names the shape and whose fields hold its parameters; the
// outline is generated here as closed cubic subpaths in the shape's own box (y grows downward).
// Shapes not known are imported as their bounding ellipse, with a warning.

#include <array>
#include <optional>
#include <utility>

#include "ostrel/affinity/model.hpp"
#include "reader.hpp"

namespace ostrel::affinity::shapes {

using Box = std::array<double, 4>;  // x0, y0, x1, y1

struct Outline {
  model::Path path;
  bool even_odd = false;
};

// `transform` is the shape's own, used only for absolute corner sizes. Nothing only when the index
// lies outside the object list.
std::optional<Outline> shape(Reader& r, std::uint32_t index, const Box& box, const model::Affine& transform);

}  // namespace ostrel::affinity::shapes
