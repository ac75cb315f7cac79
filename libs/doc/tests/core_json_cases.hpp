#pragma once
// Tables of JSON texts that a record's reader must refuse, with the message each gives.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "ostrel/base/json.hpp"

namespace ostrel::doc::testing {

struct ErrorCase {
  const char* text;
  const char* error;
};

template <class T>
void expect_read_errors(std::span<const ErrorCase> cases) {
  for (const auto& c : cases) {
    auto r = base::json::read_text<T>(c.text);
    ASSERT_FALSE(r) << c.text;
    // Errors found while parsing carry the position; the record's own errors do not.
    const std::string& m = r.error().message();
    EXPECT_EQ(m.substr(0, m.find(" at line ")), c.error) << c.text;
  }
}

// The path of the first non-finite float the walk meets; empty when all are finite.
template <class T>
std::string walk_failure(const T& x) {
  base::json::FloatWalk w;
  base::json::walk(w, x);
  return w.failed() ? w.failure_path() : std::string();
}

}  // namespace ostrel::doc::testing
