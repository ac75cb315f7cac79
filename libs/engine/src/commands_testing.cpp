/*
 * Hands each spec of the given list, in order, to installation::add_spec, moving it in.
 */
#include "ostrel/engine/commands_testing.hpp"

#include "installation.hpp"

namespace ostrel::engine::commands::testing {

void register_specs(std::vector<CommandSpec> specs) {
  for (CommandSpec& spec : specs) installation::add_spec(std::move(spec));
}

}  // namespace ostrel::engine::commands::testing
