#pragma once
// The canvas as a rectangle, for every pass that clips to it or walks it.

#include <cstdint>

#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {

struct Document;

// The longest side a document, an artboard or a placed picture may have: every command that sizes
// a canvas holds its request to it, and the writers then ask the readers' own limits of the file.
inline constexpr std::uint32_t MAX_CANVAS_SIDE = 300000;

// (0, 0, width, height), each side capped at the largest 32-bit integer.
geom::Rect canvas_of(const Document& document);

}  // namespace ostrel::doc
