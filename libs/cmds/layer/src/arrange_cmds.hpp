#pragma once
// Layer > Arrange: one layer moves up or down inside its own parent list, never below the
// Background.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "move_item.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::cmds::arrange_cmds {

using namespace engine;

// Moves the `layer` parameter (else the active layer) by `count` places, positive upwards; the
// extreme counts mean "as far as it goes". One step labelled "Arrange".
EngineResult<base::json::Value> arrange(Session& session, const base::json::Value& params,
                                        std::int32_t count);

}  // namespace ostrel::cmds::arrange_cmds

namespace ostrel::cmds::arrange_cmds {

using namespace engine;

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::arrange_cmds
