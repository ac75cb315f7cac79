#pragma once
// Image > Adjustments and Layer > New Adjustment Layer: the 32 commands generated from the table of
// adjustment kinds, Adjustment Properties (`layer.setAdjustment`), and the routine that applies an
// adjustment to the pixels of the active layer, its mask, the Quick Mask or an alpha channel.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc::adjust {
class Adjustment;
}

namespace ostrel::cmds::adjust_cmds {

using namespace engine;

// Enabled predicate of Image > Adjustments: a targeted mask or channel of the active document, a
// pixel layer, or a smart object that shows rendered pixels.
std::expected<void, std::string> has_adjustable(const Session& session);

// On an active smart-object layer whose pixels are the target, adds the adjustment to its filter
// stack as one history step and answers true; false, with nothing done, for any other target.
EngineResult<bool> adjust_as_smart_filter(Session& session, std::string_view kind, std::string_view label,
                                          const base::json::Value& params);

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::adjust_cmds
