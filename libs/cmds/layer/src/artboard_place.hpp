#pragma once
// Where artboards go when layer commands copy or move them. Artboards sit side by side on one
// canvas, so a copy is put beside its source and the canvas must keep holding every board.

#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::cmds::artboard_place {

// Leaves a layer that is not an artboard alone; moves a fresh artboard copy, with its contents, to
// the first free place right of its source (100 px apart, past boards in the way) and widens the
// canvas to hold it. NoSuchLayer for an id not in the tree.
engine::EngineResult<void> place_copy(doc::Document& document, doc::LayerId id);

// Refuses when an artboard reaches off the canvas: growing and shifting the canvas around boards
// needs the document-wide translation, which this build lacks.
engine::EngineResult<void> fit_canvas(const doc::Document& document);

}  // namespace ostrel::cmds::artboard_place
