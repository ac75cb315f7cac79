#pragma once
// The vector-mask commands of the family.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::vector_cmds {

// {"layer", "vectorMask": null}, or the mask's path, enabled, linked, density (percent) and feather.
engine::EngineResult<base::json::Value> vector_mask_info(const engine::Session& session, doc::LayerId id);

void install_vector_masks(engine::Installer& in);

}  // namespace ostrel::cmds::vector_cmds
