#pragma once
// The Layers panel's direct controls (name, visibility, opacity, fill, blend mode, clipping, locks,
// blending channels) on one layer or several in one step, and Create / Release Clipping Mask.

#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::cmds::layer_props_cmds {

using namespace engine;

// layer.setProps
EngineResult<base::json::Value> set_props(Session& session, const base::json::Value& params);
// Marks the targets clipped (create) or not (release) in one step; {"layers": [ids changed]}.
EngineResult<base::json::Value> set_clipped(Session& session, const base::json::Value& params, bool create);

}  // namespace ostrel::cmds::layer_props_cmds

namespace ostrel::cmds::layer_props_cmds {

using namespace engine;

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::layer_props_cmds
