#pragma once
// The canvas as a rectangle, for every pass that clips to it or walks it.

#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {

struct Document;

// (0, 0, width, height), each side capped at the largest 32-bit integer.
geom::Rect canvas_of(const Document& document);

}  // namespace ostrel::doc
