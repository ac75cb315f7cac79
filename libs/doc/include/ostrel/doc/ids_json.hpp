#pragma once
// JSON form of a layer id: the plain number. Heavy: include from .cpp files only.

#include "ostrel/base/json.hpp"
#include "ostrel/doc/ids.hpp"

namespace ostrel::base::json {

template <>
struct Codec<doc::LayerId> {
  static Result<doc::LayerId> read(const Value& v) {
    auto r = Codec<std::uint64_t>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return doc::LayerId{*r};
  }
  static Ordered write(doc::LayerId id, FloatStyle) { return id.value; }
  static void walk(FloatWalk&, doc::LayerId) {}
};

}  // namespace ostrel::base::json
