#pragma once
// The commands that list and cancel background jobs.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::jobs_cmds {

using engine::EngineResult;
using engine::Session;

// "jobs.list": the running jobs and those that ended lately.
EngineResult<base::json::Value> list(Session& session, const base::json::Value& params);
// "jobs.cancel": {"job": id}.
EngineResult<base::json::Value> cancel(Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::jobs_cmds
