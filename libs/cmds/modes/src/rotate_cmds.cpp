#include "rotate_cmds.hpp"

#include "ostrel/base/json.hpp"

namespace ostrel::cmds::rotate_cmds {

engine::EngineResult<base::json::Value> rotate_arbitrary(engine::Session&, const base::json::Value&) {
  return engine::fail(engine::EngineError::failed("Arbitrary rotation is not available in this build"));
}

}  // namespace ostrel::cmds::rotate_cmds
