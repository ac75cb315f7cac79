#pragma once
// The layers a structural command works on, and the layer selection it leaves behind.

#include <optional>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Layer;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::layer_targets {

using namespace engine;

// Of the given layers, those none of whose ancestors is among them, in tree order, each once; ids
// that are not in the tree are dropped.
std::vector<doc::LayerId> top_level(const std::vector<doc::Layer>& layers,
                                    const std::vector<doc::LayerId>& ids);

// Sets the active document's layer selection (and, when given, its active layer and anchor) right
// after the command's history step, so that undo and redo bring it back. Nothing without a document.
void reselect(Session& session, std::vector<doc::LayerId> ids, std::optional<doc::LayerId> active);

// The `layer` parameter when the params hold that key (null: the active layer), else the selected
// layers, else the active layer. Not checked against the tree.
EngineResult<std::vector<doc::LayerId>> targets(const Session& session, const base::json::Value& params);
// targets; of several, those that can take a new layer mask (no mask yet, not the Background).
EngineResult<std::vector<doc::LayerId>> mask_targets(const Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::layer_targets
