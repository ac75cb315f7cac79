/*
 * Returns an empty JSON object for any adjustment, without reading its argument.
 */
#include "ostrel/engine/adjust_to_params.hpp"

#include "ostrel/base/json.hpp"

namespace ostrel::engine::adjust_params {

base::json::Value to_params(const doc::adjust::Adjustment&) {
  return base::json::Value::object();
}

}  // namespace ostrel::engine::adjust_params
