#pragma once
// The handlers of the filter rows: the core and extended filters hand their id to the pipeline,
// Relight checks its six numbers first and may run on a targeted channel, and the Filter Gallery
// reads its stack (or answers its catalogue) before the pipeline runs it.

#include <expected>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::filters {

engine::EngineResult<base::json::Value> run_row(engine::Session& session, std::string_view id,
                                                const base::json::Value& params);

}  // namespace ostrel::cmds::filters

namespace ostrel::cmds::filters_ext {

// One Relight number: the default when absent, else a finite JSON number within lo..hi.
engine::EngineResult<float> relight_num(const base::json::Value& params, std::string_view key, float fallback,
                                        float lo, float hi);
engine::EngineResult<base::json::Value> run_relight(engine::Session& session, const base::json::Value& params);
std::expected<void, std::string> relight_enabled(const engine::Session& session);

}  // namespace ostrel::cmds::filters_ext

namespace ostrel::cmds::gallery_cmds {

engine::EngineResult<base::json::Value> run_gallery(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::gallery_cmds
