#include "ostrel/doc/vector/json.hpp"

namespace ostrel::base::json {

Result<doc::vector::LiveShape> Codec<doc::vector::LiveShape>::read(const Value& v) {
  auto r = TaggedCodec<doc::vector::LiveShape>::read(v);
  if (!r && v.is_array()) {
    const std::string& m = r.error().message();
    constexpr std::string_view singular = " with 1 element";
    if (m.starts_with("invalid length ") && m.ends_with(singular)) return std::unexpected(Error(m + "s"));
  }
  return r;
}

}  // namespace ostrel::base::json
