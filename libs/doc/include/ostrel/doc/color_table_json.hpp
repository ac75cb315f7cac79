#pragma once
// JSON form of the colour table: {"colors": [[r, g, b], …], "transparent": index or null}.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/color_table.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::ColorTable> {
  using C = doc::ColorTable;
  static constexpr std::string_view name = "ColorTable";
  static constexpr auto fields =
      field_list(field("colors", &C::colors), field("transparent", &C::transparent, Presence::Default));
};

// Compiled once, in color_table_json.cpp.
extern template struct RecordCodec<doc::ColorTable>;

}  // namespace ostrel::base::json
