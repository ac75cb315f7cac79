#pragma once
// JSON form of the layer locks: an object of the five flags, or an array of exactly five. Heavy:
// include from .cpp files only.

#include "ostrel/base/json.hpp"
#include "ostrel/doc/locks.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::Locks> {
  using L = doc::Locks;
  static constexpr std::string_view name = "Locks";
  static constexpr auto fields = std::make_tuple(field("transparency", &L::transparency),
                                                 field("pixels", &L::pixels), field("position", &L::position),
                                                 field("artboard", &L::artboard), field("all", &L::all));
};

// An array longer than five is refused with the same expectation as a shorter one.
template <>
struct Codec<doc::Locks> {
  static Result<doc::Locks> read(const Value& v);
  static Ordered write(const doc::Locks& l, FloatStyle);
  static void walk(FloatWalk&, const doc::Locks&) {}
};

}  // namespace ostrel::base::json
