#pragma once
// Capturing the state of every layer into a layer comp.

#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_comp.hpp"

namespace ostrel::doc {

// One state per layer of the whole tree, in tree order: its visibility, its appearance (blend,
// opacities and a copy of its effects) and, when its bounds are not empty, their top-left corner.
// The bounds are those of the pixels (a raster layer's, the rendered cache of a text, shape or
// smart layer) or an artboard's rectangle; masks and effects play no part.
std::vector<CompLayerState> capture_states(const Document& document);
// Those bounds of one layer; empty for a layer that has none.
geom::Rect captured_bounds(const Layer& layer);

}  // namespace ostrel::doc
