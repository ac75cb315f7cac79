#pragma once
// A table of commands that must fail, each with its exact message.

#include <gtest/gtest.h>

#include <span>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::test {

struct ErrorCase {
  const char* id;
  const char* params;
  const char* message;
};

inline void expect_errors(engine::Session& session, std::span<const ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    auto r = session.execute(c.id, base::json::Value::parse(c.params));
    ASSERT_FALSE(r) << c.id << " " << c.params;
    EXPECT_EQ(r.error().message(), c.message) << c.id << " " << c.params;
  }
}

}  // namespace ostrel::cmds::test
