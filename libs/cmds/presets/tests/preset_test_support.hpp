#pragma once
// What the preset command tests share: JSON from text and running a command that must succeed.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::test {

inline base::json::Value parse(std::string_view text) {
  return *base::json::parse(text);
}

inline std::string error_of(const EngineResult<base::json::Value>& r) {
  return r ? std::string("(success)") : r.error().message();
}

inline base::json::Value run_with(Session& s, std::string_view id, const base::json::Value& params) {
  auto r = s.execute(id, params);
  EXPECT_TRUE(r) << id << ": " << error_of(r);
  return r ? *r : base::json::Value();
}

inline base::json::Value run(Session& s, std::string_view id, std::string_view params) {
  return run_with(s, id, parse(params));
}

}  // namespace ostrel::engine::test
