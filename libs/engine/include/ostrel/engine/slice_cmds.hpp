#pragma once
// What the session needs of the slice commands: the bounds a layer-based slice follows.

#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Layer;
}

namespace ostrel::engine::slice_cmds {

// The session's slice options. While `locked` is set the slice commands refuse with "slices are
// locked (View › Lock Slices)".
struct SliceOptions {
  bool locked = false;
};

// The layer's bounds including the margin of its effects.
geom::Rect layer_bounds(const doc::Layer& layer);

}  // namespace ostrel::engine::slice_cmds
