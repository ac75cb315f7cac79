#pragma once
// The settings of bevel and emboss, with its optional contour and texture sub-effects.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/doc/effects/contour.hpp"
#include "ostrel/doc/effects/fx_common.hpp"

namespace ostrel::doc::effects {

enum class BevelStyle : std::uint8_t { OuterBevel, InnerBevel, Emboss, PillowEmboss, StrokeEmboss };
enum class BevelTechnique : std::uint8_t { Smooth, ChiselHard, ChiselSoft };

struct BevelContour {
  Contour contour;
  float range = 1;  // share of the bevel the curve spans, 0..1
  bool anti_alias = false;

  std::string debug_string() const;
  friend bool operator==(const BevelContour&, const BevelContour&) = default;
};

struct BevelTexture {
  std::string name;  // display name of the pattern
  std::string id;    // id in the document's pattern list
  float scale = 1;   // 1 = 100 %
  float depth = 1;   // 1 = 100 %
  bool invert = false;
  bool link = true;                     // tied to the layer
  std::pair<float, float> phase{0, 0};  // offset of the pattern's origin

  std::string debug_string() const;
  friend bool operator==(const BevelTexture&, const BevelTexture&) = default;
};

struct Bevel {
  bool enabled = true;
  BevelStyle style = BevelStyle::InnerBevel;
  BevelTechnique technique = BevelTechnique::Smooth;
  float depth = 1;                // 1 = 100 %
  bool up = true;                 // false sinks the surface: the depth acts with the opposite sign
  float size = 0;                 // pixels
  float soften = 0;               // pixels
  float angle = 0;                // degrees
  float altitude = 0;             // degrees
  bool use_global_light = false;  // take angle and altitude from the document's light
  Contour gloss_contour;
  // Of the two sides only blend and opacity take part in drawing; `enabled` is kept, compared and
  // written like any other field.
  FxCommon highlight;
  color::Color highlight_color;
  FxCommon shadow;
  color::Color shadow_color;
  std::optional<BevelContour> contour;  // absent: the contour sub-effect is off
  std::optional<BevelTexture> texture;  // absent: the texture sub-effect is off

  std::string debug_string() const;
  friend bool operator==(const Bevel&, const Bevel&) = default;
};

}  // namespace ostrel::doc::effects

template <>
struct ostrel::base::EnumNames<ostrel::doc::effects::BevelStyle> {
  static constexpr std::array<std::string_view, 5> names{"OuterBevel", "InnerBevel", "Emboss", "PillowEmboss",
                                                         "StrokeEmboss"};
};
template <>
struct ostrel::base::EnumNames<ostrel::doc::effects::BevelTechnique> {
  static constexpr std::array<std::string_view, 3> names{"Smooth", "ChiselHard", "ChiselSoft"};
};
