#pragma once
// JSON form of a layer id: the plain number.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/ids.hpp"

namespace ostrel::base::json {

template <>
struct Codec<doc::LayerId> {
  static Result<doc::LayerId> read(const Value& v) {
    auto r = Codec<std::uint64_t>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return doc::LayerId{*r};
  }
  static void write(Writer& w, doc::LayerId id) { w.u64(id.value); }
  static void walk(FloatWalk&, doc::LayerId) {}
};

}  // namespace ostrel::base::json
