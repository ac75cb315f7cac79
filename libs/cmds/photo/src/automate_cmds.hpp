#pragma once
// The File > Automate commands of the photography family: panoramas, HDR merges, and the photos
// cut out of a scan. Each makes new documents and leaves the open ones as they were.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::photo_cmds {

engine::EngineResult<base::json::Value> ruvedozavi(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> merge_to_hdr(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> crop_and_straighten(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::photo_cmds
