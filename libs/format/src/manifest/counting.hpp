#pragma once
// CountingRecordCodec::read (declared in the manifest's json.hpp), for the sources that instantiate
// the records using it.

#include <fmt/format.h>

#include "ostrel/format/manifest/json.hpp"

namespace ostrel::format::manifest {

template <class T>
base::json::Result<T> CountingRecordCodec<T>::read(const base::json::Value& v) {
  namespace json = base::json;
  auto r = json::RecordCodec<T>::read(v);
  if (r || !json::is_array(v)) return r;
  // The toolkit names the position of the first missing required value; when that is the error,
  // give the count of values instead.
  const auto& fields = json::detail::field_table<T>;
  const std::size_t given = json::length(v);
  for (std::size_t i = given; i < fields.size(); ++i) {
    if (fields[i].presence != json::Presence::Required) continue;
    const std::size_t n = fields.size();
    const std::string expected =
        fmt::format("struct {} with {} element{}", json::Record<T>::name, n, n == 1 ? "" : "s");
    if (r.error() == json::invalid_length(i, expected))
      return std::unexpected(json::invalid_length(given, expected));
    break;
  }
  return r;
}

}  // namespace ostrel::format::manifest
