#pragma once
// JSON form of a smart filter: {"command", "params", "blend", "opacity", "visible"}, all five
// required, or an array of the five values in that order. The parameters are any JSON value and
// are kept as they stand. Heavy: include from .cpp files only.

#include "ostrel/base/json.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/doc/text/json.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::SmartFilter> {
  using F = doc::SmartFilter;
  static constexpr std::string_view name = "SmartFilter";
  static constexpr auto fields =
      std::make_tuple(field("command", &F::command), field("params", &F::params), field("blend", &F::blend),
                      field("opacity", &F::opacity), field("visible", &F::visible));
};

}  // namespace ostrel::base::json
