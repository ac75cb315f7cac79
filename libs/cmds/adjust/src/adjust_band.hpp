#pragma once
// Image > Adjustments on the file road (engine::Services::band_filters).

#include <optional>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine {
struct BandFilter;
}

namespace ostrel::cmds::adjust_cmds {

// The adjustment command `id` on a freshly opened Background a band of rows at a time; nothing for
// a kind, a key or params that need the session or the whole layer.
std::optional<engine::BandFilter> adjustment_band(std::string_view id, const base::json::Value& params);

}  // namespace ostrel::cmds::adjust_cmds
