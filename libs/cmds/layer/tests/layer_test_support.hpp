#pragma once
// What the layer family's tests share.

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine::test {

// The message of a failed command; empty when it succeeded.
inline std::string error_of(const EngineResult<base::json::Value>& r) {
  return r ? "" : r.error().message();
}

}  // namespace ostrel::engine::test
