/*
 * Runs a command through whichever of two functions its Handler holds; only the second is given
 * the id.
 */
#include "ostrel/engine/command_spec.hpp"

#include "ostrel/base/json.hpp"

namespace ostrel::engine {

EngineResult<base::json::Value> Handler::operator()(Session& session, std::string_view id,
                                                    const base::json::Value& params) const {
  return plain_ ? plain_(session, params) : with_id_(session, id, params);
}

}  // namespace ostrel::engine
