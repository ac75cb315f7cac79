#pragma once
// View > New Guide Layout: column and row guides, with gutters and margins, over the canvas or over
// each selected artboard. `calculate` does all of the arithmetic and every check, and changes nothing.

#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/guides.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::guide_layout {

struct Layout {
  std::vector<double> horizontal;  // the new y positions, in the order laid out
  std::vector<double> vertical;    // the new x positions
  doc::Guides guides;              // the document's guides after the layout
};

engine::EngineResult<Layout> calculate(const engine::Session& session, const base::json::Value& params);

// The command: the calculated guides as one step, and the counts of all guides after it.
engine::EngineResult<base::json::Value> new_guide_layout(engine::Session& session,
                                                         const base::json::Value& params);

}  // namespace ostrel::cmds::guide_layout
