#pragma once
// Color Lookup (a table from a built-in look, from text in the parameters or from a file) and
// Selective Color (nine rows of percentages, whole or one range at a time): kinds whose parameters go
// beyond numbers and colours, read under their own error labels.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::cmds::adjust_params {

engine::EngineResult<doc::adjust::ColorLookup> lookup_from_params(const base::json::Value& params,
                                                                  const doc::adjust::ColorLookup* base);
engine::EngineResult<doc::adjust::SelectiveColor> selective_from_params(const base::json::Value& params,
                                                                        const doc::adjust::SelectiveColor* base);

}  // namespace ostrel::cmds::adjust_params
