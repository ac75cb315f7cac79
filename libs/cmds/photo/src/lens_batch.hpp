#pragma once
// Lens Correction over many files, the results written to an output folder.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::photo_cmds {

// The folder run's {"files", "errors"} report.
engine::EngineResult<base::json::Value> lens_batch(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::photo_cmds
