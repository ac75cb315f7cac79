#pragma once
// One layer with all of its enabled effects painted into one tile of the composite, in the fixed
// stacking order: shadows and outer glows under the layer, the interior effects on the layer's
// colour, the outer part of strokes, outer bevels, the layer itself, emboss bevels, then the mix
// into the tile by the layer's opacity.

#include <optional>

#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Layer;
}
namespace ostrel::vector::pattern {
class PreparedPatterns;
}
namespace ostrel::compose {
namespace pattern = ::ostrel::vector::pattern;
}

namespace ostrel::compose {
struct FxMaps;
}

namespace ostrel::compose::effects {

// `content`: the layer's own pixels (the fill part of a split shape) over the content rectangle;
// `tile`: what lies below the layer, changed in place; `maps`: built for a rectangle covering the
// content; `box`: the rectangle gradients are laid out in; `colors`: the document's intake, which
// its gradients ramp through.
void composite_with_effects_prepared(const doc::Layer& layer, const Buffer& content, Buffer& tile,
                                     const FxMaps& maps, const geom::Rect& box,
                                     const pattern::PreparedPatterns& patterns,
                                     const color::light::ColorIntake& colors, std::optional<StrokePart> split);

// What a worker keeps for the rest of the run once it has painted effects on tiles of `tile` pixels
// a side and blurred maps' rows of `row` values: the painter's planes of a tile, the strip of a
// layer's pixels its coverage is read through, and the rows of a blur.
std::uint64_t worker_held_bytes(std::int32_t tile, std::uint64_t row) noexcept;

}  // namespace ostrel::compose::effects
