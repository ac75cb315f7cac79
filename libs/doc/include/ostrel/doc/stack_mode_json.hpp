#pragma once
// JSON forms of the stack mode. The plain form (a name, through the name table) comes with the
// generic enumeration codec; the smart-object content record also takes the position 0..10.

#include <optional>

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/stack_mode.hpp"

namespace ostrel::base::json {

// An optional stack mode: null, a name, or the mode's position as an integer. Written as null or
// the name. Use with field_as.
struct StackModeOrIndexCodec {
  static Result<std::optional<doc::StackMode>> read(const Value& v);
  static void write(Writer& w, const std::optional<doc::StackMode>& m) {
    Codec<std::optional<doc::StackMode>>::write(w, m);
  }
  static void walk(FloatWalk&, const std::optional<doc::StackMode>&) {}
};

}  // namespace ostrel::base::json
