#pragma once
// What every smart-filter edit shares: the smart object it works on, and the commit of its changed
// record (installed in a copy of the document, re-rendered, recorded as one history step, on a job
// thread when the caller does not wait).

#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}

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

// Renders the layer again; contents that cannot be had are an error, since the edit has to show.
engine::EngineResult<void> rerender(doc::Document& document, doc::LayerId id);

// {"layer": id}, or {"job": n} when the edit runs in the background.
engine::EngineResult<base::json::Value> commit_filters(engine::Session& session, doc::LayerId id,
                                                       doc::SmartObject changed, std::string label);

}  // namespace ostrel::cmds::smart_cmds
