#pragma once
// JSON form of an artboard: {"rect", "background", "preset"}, the preset empty when left out. The
// background is "white", "black", "transparent" or {"custom": colour}.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/base/json_tagged.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/artboard.hpp"
#include "ostrel/geom/json.hpp"

namespace ostrel::base::json {

template <>
struct TaggedEnum<doc::ArtboardBackground> {
  static constexpr std::string_view name = "ArtboardBackground";
  static constexpr std::array<std::string_view, 4> names{"white", "black", "transparent", "custom"};
  static constexpr std::array<VariantKind, 4> kinds{VariantKind::Unit, VariantKind::Unit, VariantKind::Unit,
                                                    VariantKind::Newtype};
  static constexpr std::string_view tag_key = "";
};

template <>
struct Record<doc::Artboard> {
  using A = doc::Artboard;
  static constexpr std::string_view name = "Artboard";
  static constexpr auto fields = field_list(field("rect", &A::rect), field("background", &A::background),
                                                 field("preset", &A::preset, Presence::Default));
};

// Compiled once, in artboard_json.cpp.
extern template struct RecordCodec<doc::Artboard>;
extern template struct TaggedCodec<doc::ArtboardBackground>;

}  // namespace ostrel::base::json
