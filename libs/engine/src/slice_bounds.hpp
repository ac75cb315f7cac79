#pragma once
// The bounds a layer-based slice follows, which the session brings up to date after every command.

#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Layer;
}

namespace ostrel::engine {

// The layer's bounds including the margin of its effects.
geom::Rect slice_bounds(const doc::Layer& layer);

}  // namespace ostrel::engine
