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

// Enabled predicate of Image > Adjustments: a targeted mask or channel of the active document, or a
// pixel layer.
std::expected<void, std::string> has_adjustable(const Session& session);

// Adds the adjustment to a smart object as a smart filter; false when it did not handle the command.
// This build has no smart filters, so it never does, and smart objects are refused as not pixel layers.
EngineResult<bool> adjust_as_smart_filter(Session& session, std::string_view kind, std::string_view label,
                                          const base::json::Value& params);

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::adjust_cmds
