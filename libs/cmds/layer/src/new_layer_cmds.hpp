#pragma once
// Layer > New: an empty pixel layer ("layer.new.layer"), optionally filled with the neutral colour of
// its blend mode and clipped to the layer below, and an empty group ("layer.new.group"). Each is one
// history step that makes the new layer the active one and answers {"layer": id}.

#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::new_layer_cmds {

using namespace engine;

void install(engine::Installer& installer);

// The handler of "layer.new.layer".
EngineResult<base::json::Value> run(Session& session, const base::json::Value& params);
// The handler of "layer.new.group".
EngineResult<base::json::Value> run_group(Session& session, const base::json::Value& params);

// InvalidParams for "layer.new.layer".
EngineError bad(std::string_view message);

// The grey value (0, 0.5 or 1) a layer of this mode can be filled with to change nothing.
std::optional<float> neutral_gray(color::blend::BlendMode mode) noexcept;

namespace parse {
// Absent or null: false; another non-boolean: "`{key}` must be true or false".
EngineResult<bool> optional_bool(const base::json::Value& params, std::string_view key);
// "unknown layer blend mode `{text}`"
EngineError unknown_blend(std::string_view text);
// "{label} has no neutral color to fill with"
EngineError no_neutral(color::blend::BlendMode mode);
}  // namespace parse

}  // namespace ostrel::cmds::new_layer_cmds
