#pragma once
// JSON form of the advanced blending options; every key may be left out and takes its default.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/advanced_blending.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::AdvancedBlending> {
  using A = doc::AdvancedBlending;
  static constexpr std::string_view name = "AdvancedBlending";
  static constexpr auto fields =
      field_list(field("knockout", &A::knockout, Presence::Default),
                      field("blendInterior", &A::blend_interior, Presence::Default),
                      field("blendClipped", &A::blend_clipped, Presence::Default),
                      field("transparencyShapes", &A::transparency_shapes, Presence::Default),
                      field("layerMaskHidesEffects", &A::layer_mask_hides_effects, Presence::Default),
                      field("vectorMaskHidesEffects", &A::vector_mask_hides_effects, Presence::Default));
};

// Compiled once, in advanced_blending_json.cpp.
extern template struct RecordCodec<doc::AdvancedBlending>;

}  // namespace ostrel::base::json
