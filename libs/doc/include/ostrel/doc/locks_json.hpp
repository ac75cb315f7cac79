#pragma once
// JSON form of the layer locks: an object of the five flags, or an array of exactly five.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/locks.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::Locks> {
  using L = doc::Locks;
  static constexpr std::string_view name = "Locks";
  static constexpr auto fields = field_list(field("transparency", &L::transparency),
                                                 field("pixels", &L::pixels), field("position", &L::position),
                                                 field("artboard", &L::artboard), field("all", &L::all));
};

// An array longer than five is refused with the same expectation as a shorter one.
template <>
struct Codec<doc::Locks> : RecordCodec<doc::Locks> {
  static Result<doc::Locks> read(const Value& v);
};

// Compiled once, in locks_json.cpp.
extern template struct RecordCodec<doc::Locks>;

}  // namespace ostrel::base::json
