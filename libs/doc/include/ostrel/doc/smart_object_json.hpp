#pragma once
// JSON form of a smart filter: {"command", "params", "blend", "opacity", "visible"}, all five
// required, or an array of the five values in that order. The parameters are any JSON value and
// are kept as they stand.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/doc/text/json.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::SmartFilter> {
  using F = doc::SmartFilter;
  static constexpr std::string_view name = "SmartFilter";
  static constexpr auto fields =
      field_list(field("command", &F::command), field("params", &F::params), field("blend", &F::blend),
                      field("opacity", &F::opacity), field("visible", &F::visible));
};

// Compiled once, in smart_object_json.cpp.
extern template struct RecordCodec<doc::SmartFilter>;

}  // namespace ostrel::base::json
