#pragma once
// Smart objects taken apart again: the contents opened and their layers put in the smart object's
// place, where it shows them (Convert to Layers); or the smart object rasterized.

#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Metadata;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::smart_cmds::unpack {

// → {"layer": id, "group": bool, "discardedSmartFilters": n}.
engine::EngineResult<base::json::Value> convert_to_layers(engine::Session& session,
                                                          const base::json::Value& params);
// Linked smart objects whose files the contents' Photoshop blocks carry become embedded; groups
// entered.
void embed_nested(const doc::Metadata& metadata, doc::Layer& layer);
// What stands in the smart object's place: the one layer with the smart object's properties folded
// in, or a group that keeps them.
doc::Layer unpacked(const doc::Layer& smart_layer, std::vector<doc::Layer> layers);

}  // namespace ostrel::cmds::smart_cmds::unpack

namespace ostrel::cmds::smart_cmds {

// Layer › Smart Objects › Rasterize: the rasterize command's own work, waited for.
engine::EngineResult<base::json::Value> rasterize(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::smart_cmds
