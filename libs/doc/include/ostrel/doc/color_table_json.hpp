#pragma once
// JSON form of the colour table: {"colors": [[r, g, b], …], "transparent": index or null}. Heavy:
// include from .cpp files only.

#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_table.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::ColorTable> {
  using C = doc::ColorTable;
  static constexpr std::string_view name = "ColorTable";
  static constexpr auto fields =
      std::make_tuple(field("colors", &C::colors), field("transparent", &C::transparent, Presence::Default));
};

}  // namespace ostrel::base::json
