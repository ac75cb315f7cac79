#pragma once
// JSON forms of the ruler guides. `colors` is written only when it holds an entry and may be left
// out on reading.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/guides.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::GuideColor> {
  using G = doc::GuideColor;
  static constexpr std::string_view name = "GuideColor";
  static constexpr auto fields = field_list(field("vertical", &G::vertical),
                                                 field("position", &G::position), field("rgb", &G::rgb));
};

template <>
struct Record<doc::Guides> {
  using G = doc::Guides;
  static constexpr std::string_view name = "Guides";
  static constexpr auto fields =
      field_list(field("horizontal", &G::horizontal), field("vertical", &G::vertical),
                      field("colors", &G::colors, Presence::OmitEmpty));
};

// Compiled once, in guides_json.cpp.
extern template struct RecordCodec<doc::GuideColor>;
extern template struct RecordCodec<doc::Guides>;

}  // namespace ostrel::base::json
