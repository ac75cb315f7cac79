#pragma once
// The smart object a smart-filter edit works on: its changed copy goes to edit_filters.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::smart_cmds {

struct FilterTarget {
  doc::LayerId id;
  doc::SmartObject smart;  // a copy: tiles and bytes shared with the document
};

// The layer `layer` names, else the active one: the errors of the layer parameter, then "no
// active document", NoSuchLayer, "the layer is not a smart object".
engine::EngineResult<FilterTarget> filter_target(const engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::smart_cmds
