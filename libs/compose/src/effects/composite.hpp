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

}  // namespace ostrel::compose::effects
