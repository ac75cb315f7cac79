#pragma once
// What the compositor asks before it paints a layer with effects: whether it has any, how far they
// reach, which layers of a stack need maps for a region, which pixels feed them, and the coverage
// they are computed from.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Effects;
struct Layer;
namespace vector {
struct Path;
}
}  // namespace ostrel::doc

namespace ostrel::compose {
struct Ctx;
}

namespace ostrel::compose::effects {

// The effects switch is on and at least one effect is enabled.
bool has_effects(const doc::Layer& layer) noexcept;
// The reach of the enabled effects in whole pixels, plus 2; the switch is not consulted.
std::int32_t margin(const doc::Effects& effects) noexcept;
// Every enabled effect depends only on nearby coverage, so its maps may be built for part of a layer.
bool maps_are_local(std::span<const doc::effects::Effect> items) noexcept;

// Appends the layers of `layers` (and, below depth 64, of their groups) that need effect maps for
// `rect`: each the layer itself, or a copy without the masks that hide its effects.
void effect_layers(std::span<const doc::Layer> layers, const geom::Rect& rect, int depth,
                   std::vector<std::shared_ptr<const doc::Layer>>& out);

// The rectangle of pixels that feeds the layer's effects; with a render context (whose canvas is
// `canvas`) the extents of the document's own layers come from the render's memo.
geom::Rect effect_source_bounds(const doc::Layer& layer, const geom::Rect& canvas, const Ctx* ctx = nullptr);
// A tighter source for plain layers whose only effects are strokes.
std::optional<geom::Rect> shapeless_stroke_bounds(const doc::Layer& layer);
// A shape layer's path when it is exactly the layer's coverage.
const doc::vector::Path* effect_outline(const doc::Layer& layer) noexcept;
// The coverage, 0..1, the layer's effect maps are built from, row-major over `region`.
std::vector<float> effect_shape(const doc::Layer& layer, const geom::Rect& region, const Ctx& ctx);

}  // namespace ostrel::compose::effects
