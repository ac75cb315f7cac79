#pragma once
// Writing a record with some of its keys left out: the record's own field table gives the keys and
// their order, so the writer and the reader cannot drift apart.

#include <string_view>

#include "ostrel/base/json_codec.hpp"

namespace ostrel::format::manifest {

// Writes x as an object, skipping every key for which skip(key) is true.
template <base::json::IsRecord T, class Skip>
void write_except(base::json::Writer& w, const T& x, Skip skip) {
  w.begin_object();
  for (const base::json::detail::FieldInfo& f : base::json::detail::field_table<T>) {
    if (skip(f.key)) continue;
    w.key(f.key);
    f.ops->write(w, f.member(const_cast<T*>(&x)));
  }
  w.end_object();
}

}  // namespace ostrel::format::manifest
