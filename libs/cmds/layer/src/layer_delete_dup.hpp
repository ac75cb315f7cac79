#pragma once
// Deleting and duplicating the selected layers as one step each, and the choice of the layer that
// becomes active after a deletion.

#include <string_view>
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

namespace ostrel::cmds::layer_delete_dup {

using namespace engine;

// Candidates for the next active layer when `id` goes, best first: the Layers panel rows below it,
// nearest first, then the rows above it, nearest first. Rows follow expanded groups only, unless
// the layer hides inside a collapsed one. Empty when the id is not in the tree.
std::vector<doc::LayerId> deletion_neighbours(const std::vector<doc::Layer>& layers, doc::LayerId id);

// Deletes every selected layer of the active document as the step "Delete Layers" and picks the next
// active layer; {"deleted": number of selected layers}.
EngineResult<base::json::Value> delete_selected(Session& session);
// Copies every selected layer just above its source as one step labelled `label` and selects the
// copies; {"layers": [copies], "layer": new active layer or null}.
EngineResult<base::json::Value> duplicate_selected(Session& session, bool in_place, std::string_view label);

}  // namespace ostrel::cmds::layer_delete_dup
