/*
 * Reads an optional stack mode from JSON, given either as a variant index or in the form the
 * ordinary codec takes.
 */
#include "ostrel/doc/stack_mode_json.hpp"

#include <fmt/format.h>

namespace ostrel::base::json {

Result<std::optional<doc::StackMode>> StackModeOrIndexCodec::read(const Value& v) {
  constexpr std::size_t n = EnumNames<doc::StackMode>::names.size();
  const Kind kind = kind_of(v);
  // Non-negative numbers count as indices whichever integer kind holds them. An index of n or more
  // is an invalid value, a negative one an invalid type.
  if (kind == Kind::Unsigned || (kind == Kind::Signed && as_signed(v) >= 0)) {
    const auto i = as_unsigned(v);
    if (i < n) return static_cast<doc::StackMode>(i);
    return std::unexpected(invalid_value(v, fmt::format("variant index 0 <= i < {}", n)));
  }
  if (kind == Kind::Signed) return std::unexpected(invalid_type(v, "variant identifier"));
  return Codec<std::optional<doc::StackMode>>::read(v);
}

}  // namespace ostrel::base::json
