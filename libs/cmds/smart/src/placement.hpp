#pragma once
// Where a smart object's contents land on the canvas, and moving layers by whole pixels with
// everything they carry. These change the layer record only: re-rendering after a new placement is
// the caller's business, while a whole-pixel move carries the rendered pixels along instead.

#include <array>
#include <cstdint>

#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Layer;
struct SmartObject;
}  // namespace ostrel::doc

namespace ostrel::cmds::smart_cmds {

// A 3 × 3 matrix, row by row.
void set_placement(doc::SmartObject& smart, const std::array<double, 9>& matrix);
// Composes an affine (a, b, c, d, tx, ty) after the current placement.
void transform_placement(doc::SmartObject& smart, const std::array<double, 6>& affine);
void shift_smart(doc::SmartObject& smart, std::int32_t dx, std::int32_t dy);
// Groups move every descendant; layer effects follow the moved pixels on their own.
void shift_layer(doc::Layer& layer, std::int32_t dx, std::int32_t dy);
// The rectangle the layer's pixels occupy; an adjustment or fill layer covers the canvas given.
geom::Rect subtree_bounds(const doc::Layer& layer, const geom::Rect& canvas);

}  // namespace ostrel::cmds::smart_cmds
