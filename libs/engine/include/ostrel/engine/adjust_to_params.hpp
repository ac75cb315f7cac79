#pragma once
// An adjustment written back as the parameters of its command. Until the adjustment commands are
// built no kind has parameter keys, and every adjustment gives the empty object.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::engine::adjust_params {

// The JSON object of the adjustment's parameters; {} for Invert and a foreign adjustment.
base::json::Value to_params(const doc::adjust::Adjustment& adjustment);

}  // namespace ostrel::engine::adjust_params
