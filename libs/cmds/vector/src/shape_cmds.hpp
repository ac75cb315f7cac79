#pragma once
// The shape-layer commands of the family and the handlers other commands of it run.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::vector_cmds {

// The `shape.edit` handler: the combine commands run it on one layer.
engine::EngineResult<base::json::Value> edit(engine::Session& session, const base::json::Value& params);

// Binds the rows of the shape layers, combining, rasterizing and the shape style clipboard.
void install_shapes(engine::Installer& in);
void install_shape_styles(engine::Installer& in);
void install_combine(engine::Installer& in);

}  // namespace ostrel::cmds::vector_cmds
