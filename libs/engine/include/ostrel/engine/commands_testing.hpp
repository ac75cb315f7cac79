#pragma once
// Test programs only: extra records for the command table, for commands that exist only in tests,
// and a look behind dispatch's type check.

#include <vector>

#include "ostrel/engine/command_spec.hpp"

namespace ostrel::engine::commands::testing {

// Appends the records after the built table. Only before the table is first used (a static
// initialiser of the test program); later calls are a programming error.
void register_specs(std::vector<CommandSpec> specs);

// While one lives, dispatch on this thread leaves every value of a wrong JSON type to the handler,
// so that a test can see which handlers refuse such a value in words of their own.
class TypeCheckOff {
 public:
  TypeCheckOff();
  ~TypeCheckOff();
  TypeCheckOff(const TypeCheckOff&) = delete;
  TypeCheckOff& operator=(const TypeCheckOff&) = delete;

 private:
  bool was_;
};

}  // namespace ostrel::engine::commands::testing
