#pragma once
// The chain of parameter builders: JSON parameters of a filter command into the FilterParams the
// framework runs. Builders never fail: every key has a default and numbers are clamped; the rule
// lists of validation.hpp refuse bad values on the command road before they get here.

#include <optional>
#include <string_view>
#include <utility>

#include "ostrel/algo/filters/params.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::cmds::filters {

// The six fixed filters without parameters: their label and filter.
std::optional<std::pair<std::string_view, algo::FilterParams>> preset(std::string_view id);
// The core filters; every other id goes on to the extended builder. Nothing when no builder knows
// the id.
std::optional<algo::FilterParams> params_for(std::string_view id, const base::json::Value& params);

}  // namespace ostrel::cmds::filters

namespace ostrel::cmds::filters_ext {

// The extended filters and Color to Alpha; every other id goes on to the Filter Gallery builder.
std::optional<algo::FilterParams> params_for(std::string_view id, const base::json::Value& params);

}  // namespace ostrel::cmds::filters_ext
