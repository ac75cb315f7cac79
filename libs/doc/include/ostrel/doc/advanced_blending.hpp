#pragma once
// Knockout and the switches of the advanced blending options of a layer. Two switches default to
// true, so an all-false value is not the default.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::doc {

enum class Knockout : std::uint8_t { None, Shallow, Deep };

// "none", "shallow" or "deep" with ASCII letters of any case; nothing else (no trimming).
std::optional<Knockout> knockout_from_name(std::string_view name) noexcept;

struct AdvancedBlending {
  Knockout knockout = Knockout::None;
  bool blend_interior = false;            // interior effects blend as a group with the layer
  bool blend_clipped = true;              // clipped layers blend as a group
  bool transparency_shapes = true;        // the layer's transparency shapes its knockout
  bool layer_mask_hides_effects = false;  // effects are built without the pixel mask
  bool vector_mask_hides_effects = false;
  friend bool operator==(const AdvancedBlending&, const AdvancedBlending&) = default;
};

}  // namespace ostrel::doc

template <>
struct ostrel::base::EnumNames<ostrel::doc::Knockout> {
  static constexpr std::array<std::string_view, 3> names{"none", "shallow", "deep"};
};
