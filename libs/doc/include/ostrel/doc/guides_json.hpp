#pragma once
// JSON forms of the ruler guides. `colors` is written only when it holds an entry and may be left
// out on reading. Heavy: include from .cpp files only.

#include "ostrel/base/json.hpp"
#include "ostrel/doc/guides.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::GuideColor> {
  using G = doc::GuideColor;
  static constexpr std::string_view name = "GuideColor";
  static constexpr auto fields = std::make_tuple(field("vertical", &G::vertical),
                                                 field("position", &G::position), field("rgb", &G::rgb));
};

template <>
struct Record<doc::Guides> {
  using G = doc::Guides;
  static constexpr std::string_view name = "Guides";
  static constexpr auto fields =
      std::make_tuple(field("horizontal", &G::horizontal), field("vertical", &G::vertical),
                      field("colors", &G::colors, Presence::Default));
};

template <>
struct Codec<doc::Guides> {
  static Result<doc::Guides> read(const Value& v) { return read_record<doc::Guides>(v, "Guides"); }
  static Ordered write(const doc::Guides& g, FloatStyle s);
  static void walk(FloatWalk& w, const doc::Guides& g);
};

}  // namespace ostrel::base::json
