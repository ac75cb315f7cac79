#include "ostrel/doc/stack_mode_json.hpp"

#include <fmt/format.h>

namespace ostrel::base::json {

Result<std::optional<doc::StackMode>> StackModeOrIndexCodec::read(const Value& v) {
  constexpr std::size_t n = EnumNames<doc::StackMode>::names.size();
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto i = v.get<std::uint64_t>();
    if (i < n) return static_cast<doc::StackMode>(i);
    return std::unexpected(invalid_value(v, fmt::format("variant index 0 <= i < {}", n)));
  }
  if (v.is_number_integer()) return std::unexpected(invalid_type(v, "variant identifier"));
  return Codec<std::optional<doc::StackMode>>::read(v);
}

}  // namespace ostrel::base::json
