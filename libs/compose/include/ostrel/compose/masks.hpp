#pragma once
// A layer's pixel and vector masks as mask values: one float per pixel of a rectangle, row-major,
// 1 reveals and 0 hides. Feathered masks come from the process-wide cache of combined masks.

#include <optional>
#include <vector>

#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Layer;
}

namespace ostrel::compose {

struct Ctx;

// None when the layer has no mask to apply.
std::optional<std::vector<float>> mask_vals(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx);
// The same into `out`, reusing its memory; false (and `out` unspecified) when there is no mask.
bool mask_vals_into(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx, std::vector<float>& out);

namespace masks {
// A feather in pixels as used: clamped to 0..1000, 0 when not finite.
float feather_of(float feather) noexcept;
}  // namespace masks

}  // namespace ostrel::compose
