#pragma once
// Keeping artboards on the canvas. Artboards sit side by side on one canvas, so every change that
// creates or moves one ends with the canvas fit, and a duplicated artboard is put beside its source.
// The artboard commands and the layer commands that copy or move artboards share them.

#include <cstdint>

#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::canvas_change {

// Space between a board and one placed beside it; the largest canvas side the fit makes.
inline constexpr std::int64_t ARTBOARD_GAP = 100;
inline constexpr std::int64_t ARTBOARD_MAX_CANVAS = doc::MAX_CANVAS_SIDE;

// Grows the canvas to hold every artboard and moves the whole document so that none starts left of
// or above the origin, unless the boards spread over more than the largest canvas; never shrinks
// the canvas (a move the pixels cannot take is left out). Fails only when text cannot be drawn
// again on the new canvas (the memory error), the document then possibly part changed: callers fit
// inside their edit, whose copy is dropped.
[[nodiscard]] engine::EngineResult<void> fit_canvas(doc::Document& document);

// The canvas size limited to 1..ARTBOARD_MAX_CANVAS per side; the rasters drawn at the canvas size
// are drawn again when it changes, and text that cannot be is the memory error, as above.
[[nodiscard]] engine::EngineResult<void> set_canvas_size(doc::Document& document, std::int64_t width,
                                                         std::int64_t height);

// Leaves a layer that is not an artboard alone; moves a fresh artboard copy, with its contents, to
// the first free place right of its source, past the boards in the way, grows the canvas to hold
// it and fits the canvas. NoSuchLayer for an id not in the tree; Failed when no such place fits the
// 32-bit coordinates.
engine::EngineResult<void> place_copy(doc::Document& document, doc::LayerId id);

}  // namespace ostrel::canvas_change
