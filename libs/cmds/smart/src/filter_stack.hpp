#pragma once
// The two ways into a smart object's filter stack. A filter or adjustment command run on a
// smart-object layer adds itself as the new top filter (the calling family reaches this through
// the core's add_smart_filter slot, inside its own edit step); the commands that edit an existing
// stack hand a changed copy of the record to edit_filters, which installs it, renders the layer
// again and records one history step, at once or as a background job.

#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::smart_cmds {

// Appends the filter at the top of the layer's stack and renders the layer again; `mask` becomes
// the filter mask when the smart object has none. When the contents cannot be had, the filter is
// applied to the pixels the layer shows instead (within the mask) and no render follows.
engine::EngineResult<void> add_smart_filter(doc::Document& document, doc::LayerId layer,
                                            const doc::SmartFilter& filter, const raster::Surface* mask);

// Installs `changed` as the layer's smart-object record, renders it and records one step named
// `label`: {"layer": id}, or {"job": n} when the caller does not wait. A failed render records
// nothing and leaves the layer as it was.
engine::EngineResult<base::json::Value> edit_filters(engine::Session& session, doc::LayerId layer,
                                                     doc::SmartObject changed, std::string_view label);

}  // namespace ostrel::cmds::smart_cmds
