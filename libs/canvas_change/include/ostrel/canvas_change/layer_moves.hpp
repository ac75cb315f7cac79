#pragma once
// One layer moved, copied or measured within its document by the commands of several families: a
// move by whole pixels with everything the layer carries, the copy every duplicate within a
// document makes, and where its content lies.

#include <cstdint>
#include <optional>

#include "ostrel/doc/ids.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::canvas_change {

// Moves the layer's content by whole pixels: pixels, a linked mask, the effects' reference point,
// an artboard with its children, text placement and smart-object placement. The document is only
// read, to draw moved text again on its canvas (a type layer's pixels hold only what the canvas
// shows). Text that cannot be laid out again is the memory error, the layer then possibly partly
// moved: callers move a copy.
// Shape paths and vector masks are the vector library's (vector::translate_vectors).
[[nodiscard]] engine::EngineResult<void> translate_layer(const doc::Document& document, doc::Layer& layer,
                                                         std::int32_t dx, std::int32_t dy);

// A deep copy of the layer with fresh ids throughout and a free copy name; a copy of the Background
// loses all its locks. Not inserted anywhere. NoSuchLayer for an id not in the tree.
engine::EngineResult<doc::Layer> layer_copy(const doc::Document& document, doc::LayerId id);

// Where the layer has content (pixels, the render of text, shapes and smart objects, a group's
// children), ignoring visibility, masks, effects and the canvas; none when empty.
std::optional<geom::Rect> layer_bounds(const doc::Layer& layer);

}  // namespace ostrel::canvas_change
