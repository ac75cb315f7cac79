#pragma once
// Layers made into smart objects: the selected layers (or one) rendered into a new contents
// document, embedded as native-bundle bytes in one smart-object layer that takes their place; and a
// smart object copied as an independent one with contents of its own.

#include <string>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::smart_cmds {

// Convert to Smart Object and Convert for Smart Filters → {"layer": id}.
engine::EngineResult<base::json::Value> convert(engine::Session& session, const base::json::Value& params);
// New Smart Object via Copy → {"layer": id}.
engine::EngineResult<base::json::Value> via_copy(engine::Session& session, const base::json::Value& params);

// A new embedded smart-object layer named `name` whose contents are `layers` (the first the
// bottom), cropped to the pixels they show. Neither inserts it nor removes the layers.
engine::EngineResult<doc::Layer> layers_to_smart(const doc::Document& document, std::string name,
                                                 std::vector<doc::Layer> layers);
// The one-layer form: the layer's own visibility, opacity, blending, clipping, label and locks move
// to the smart object; the copy inside renders as the layer would alone at full strength.
engine::EngineResult<doc::Layer> layer_to_smart(const doc::Document& document, const doc::Layer& layer);

}  // namespace ostrel::cmds::smart_cmds
