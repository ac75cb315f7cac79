/*
 * Renders an optional stack mode as None or Some(name).
 */
#include "ostrel/doc/stack_mode.hpp"

namespace ostrel::doc {

std::string stack_mode_debug_string(std::optional<StackMode> mode) {
  if (!mode) return "None";
  return "Some(" + std::string(base::enum_name(*mode)) + ")";
}

}  // namespace ostrel::doc
