#pragma once
// An adjustment written back as the parameters of its command, so that a stored step or smart filter
// needs no sampling again. This build reads no adjustment settings from parameters yet, so no kind
// has parameter keys to write and every adjustment gives the empty object.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::engine::adjust_params {

// The JSON object of the adjustment's parameters; {} for Invert and a foreign adjustment.
base::json::Value to_params(const doc::adjust::Adjustment& adjustment);

}  // namespace ostrel::engine::adjust_params
