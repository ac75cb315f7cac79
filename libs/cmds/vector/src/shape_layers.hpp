#pragma once
// Shape layers as the shape commands share them: the layer a request names, the raster a shape keeps
// of itself, one undoable change of one shape layer, and the info record that answers every shape
// command.

#include <string>
#include <string_view>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::vector_cmds {

// "layer 7 is a Pixel layer, not a shape layer" (an Adjustment layer takes "an").
std::string not_a_shape(doc::LayerId id, const doc::Layer& layer);
// True when the layer or a group above it is locked for pixels or wholly.
bool shape_locked(const doc::Document& document, doc::LayerId id);

// The session's foreground colour as an RGB colour: the default paint of new fills and strokes.
color::Color foreground(const engine::Session& session);

// The info record of a shape layer of the active document.
engine::EngineResult<base::json::Value> shape_info(const engine::Session& session, doc::LayerId id);

// Copies into the document, from the session's library, the patterns that the shape's fill and
// stroke name but the document does not hold yet: a shape draws the document's copies, as pattern
// fill layers do, and keeps drawing them when the library changes.
void adopt_patterns(const engine::Session& session, doc::Document& document,
                    const doc::vector::ShapeLayer& shape);

// Renders the shape's cache again, once the allocation check has admitted the most its tiles can
// hold (every tile that its outline, stroke included, can reach on the canvas): a shape over a
// canvas larger than the machine is the memory error, not the end of the process.
engine::EngineResult<void> redraw(const doc::Document& document, doc::vector::ShapeLayer& shape);

using ShapeChange = base::FunctionRef<engine::EngineResult<void>(doc::Document&, doc::vector::ShapeLayer&)>;
// One undoable change of one shape layer, labelled `label`; the cache is rendered again afterwards.
// Refused with "shape layer is locked" before anything runs.
engine::EngineResult<void> with_shape(engine::Session& session, doc::LayerId id, std::string_view label,
                                      ShapeChange change);

}  // namespace ostrel::cmds::vector_cmds
