#pragma once
// The commands that change a smart object's filter stack without running a filter themselves:
// order, deletion, visibility, the stack and filter-mask switches, blending options, parameters,
// and moving or copying filters to another smart object. Each builds a changed copy of the smart
// object's record; committing it re-renders the smart object as one history step, at once or as
// a background job when the caller does not wait.

#include <cstddef>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::smart_cmds {

// The filter that `index` names (0 = the bottom filter), the top one without `index`: "the smart
// object has no smart filters" for an empty stack, else "`index` must be 0..{count} (0 = bottom
// filter)" for anything but a non-negative JSON integer below `count`.
engine::EngineResult<std::size_t> filter_index(std::string_view id, const base::json::Value& params,
                                               std::size_t count);

using engine::EngineResult;
EngineResult<base::json::Value> move_filter(engine::Session& session, const base::json::Value& params);
EngineResult<base::json::Value> delete_filter(engine::Session& session, const base::json::Value& params);
EngineResult<base::json::Value> set_filter_visible(engine::Session& session, const base::json::Value& params);
EngineResult<base::json::Value> disable_smart_filters(engine::Session& session, const base::json::Value& params);
EngineResult<base::json::Value> clear_smart_filters(engine::Session& session, const base::json::Value& params);
EngineResult<base::json::Value> delete_filter_mask(engine::Session& session, const base::json::Value& params);
EngineResult<base::json::Value> disable_filter_mask(engine::Session& session, const base::json::Value& params);
// Dispatch's check of `blend` before the predicate: "unknown blend mode `{}`" also without a document.
EngineResult<void> check_blend_name(const engine::Session& session, const base::json::Value& params);
EngineResult<base::json::Value> blending_options(engine::Session& session, const base::json::Value& params);
EngineResult<base::json::Value> set_filter_params(engine::Session& session, const base::json::Value& params);
EngineResult<base::json::Value> transfer_filters(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::smart_cmds
