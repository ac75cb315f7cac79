#pragma once
// The type commands that make and change type layers one edit at a time: New Type Layer, Edit Type,
// Set Type Style, Rasterize Type, the size steps, Type Layer Info, and the default type styles.

#include <expected>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

using TypeResult = engine::EngineResult<base::json::Value>;

TypeResult create(engine::Session& session, const base::json::Value& params);
TypeResult edit(engine::Session& session, const base::json::Value& params);
// What Edit Type refuses of its params before it looks at a layer: kerning, sizes and tracking, at
// the top and in each run, in its own words.
engine::EngineResult<void> validate_edit(const base::json::Value& params);
TypeResult set_style(engine::Session& session, const base::json::Value& params);
TypeResult rasterize(engine::Session& session, const base::json::Value& params);
// "type.rasterizeTypeLayer": "type.rasterize" run as a nested command, its job waited for.
TypeResult rasterize_alias(engine::Session& session, const base::json::Value& params);

enum class SizeStep { Larger, Smaller };
TypeResult step_size(engine::Session& session, const base::json::Value& params, SizeStep direction,
                     float default_step);

TypeResult save_defaults(engine::Session& session, const base::json::Value& params);
TypeResult load_defaults(engine::Session& session, const base::json::Value& params);
// Load is offered once a type layer is targeted and defaults were saved in this session.
std::expected<void, std::string> has_defaults(const engine::Session& session);

}  // namespace ostrel::cmds::type
