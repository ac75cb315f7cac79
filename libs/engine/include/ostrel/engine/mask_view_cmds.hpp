#pragma once
// The layer mask shown in place of (or over) the image, as the panels and the document view read it.

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine {

struct DocState;

namespace mask_view_cmds {

// {"layer": id, "mode": "gray" | "overlay"} while the view shows the active layer's pixel mask,
// else null.
base::json::Value view_json(const DocState& state);

}  // namespace mask_view_cmds
}  // namespace ostrel::engine
