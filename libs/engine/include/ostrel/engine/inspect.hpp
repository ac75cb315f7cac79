#pragma once
// The JSON descriptions clients read instead of the engine's records: the session view (open
// documents, the active one, the tool colours), the document view (canvas, layers, history,
// snapshots, channels and the side records) and the layer view inside it. They only read, never
// fail, and build a fresh value on every call; object keys come out in byte order.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/ids.hpp"

namespace ostrel::doc {
struct Layer;
struct Metadata;
}  // namespace ostrel::doc

namespace ostrel::engine {

class Session;
struct DocState;

namespace inspect {

// Smart-object contents id → the number of smart-object layers of the document sharing it.
using InstanceCounts = std::unordered_map<std::uint64_t, std::size_t>;

base::json::Value session(const Session& s);
// The view of this document state, whichever document is active.
base::json::Value document(const DocState& state);
// One layer with its children: `selected` is the document state's selected-layer list, `metadata`
// the document's (for the names of embedded linked files), `colors` how it keeps its colours
// (doc::color_intake): an adjustment's show as they are given to it.
base::json::Value layer_sel(const doc::Layer& layer, const std::vector<doc::LayerId>& selected,
                            const InstanceCounts& instances, const doc::Metadata& metadata,
                            const color::light::ColorIntake& colors = {});

}  // namespace inspect
}  // namespace ostrel::engine
