#pragma once
// Applying an adjustment to pixels in place, where the command is aimed: the active layer's pixels,
// its mask, the Quick Mask or an alpha channel. Image > Adjustments and Desaturate share it.

#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc::adjust {
class Adjustment;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::engine::adjust_target {

// Applies the adjustment to the active layer's pixels, its mask ({"target": "mask"}), or the Quick
// Mask or alpha channel that `target` names, through the selection, as one history step labelled
// `label`. The `layer` parameter is not read.
EngineResult<base::json::Value> destructive_adjust(Session& session, std::string_view label,
                                                   const doc::adjust::Adjustment& adjustment,
                                                   const base::json::Value& params);

}  // namespace ostrel::engine::adjust_target
