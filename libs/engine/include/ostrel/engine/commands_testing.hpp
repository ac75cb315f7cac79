#pragma once
// Test programs only: extra records for the command table, for commands that exist only in tests.

#include <vector>

#include "ostrel/engine/command_spec.hpp"

namespace ostrel::engine::commands::testing {

// Appends the records after the built table. Only before the table is first used (a static
// initialiser of the test program); later calls are a programming error.
void register_specs(std::vector<CommandSpec> specs);

}  // namespace ostrel::engine::commands::testing
