#pragma once
// The settings of the outer glow and the inner glow.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/doc/effects/contour.hpp"
#include "ostrel/doc/effects/fx_common.hpp"
#include "ostrel/doc/effects/paint.hpp"

namespace ostrel::doc::effects {

enum class GlowTechnique : std::uint8_t { Softer, Precise };
// Inner glows: whether the glow starts at the layer's centre or at its edges.
enum class GlowSource : std::uint8_t { Center, Edge };

struct Glow {
  FxCommon common;
  FxPaint paint;
  GlowTechnique technique = GlowTechnique::Softer;
  float spread = 0;  // 0..1
  float size = 0;    // pixels
  Contour contour;
  bool anti_alias = false;
  float range = 1;   // share of the falloff the contour and gradient span, 0..1
  float jitter = 0;  // 0..1
  float noise = 0;   // 0..1
  GlowSource source = GlowSource::Edge;

  std::string debug_string() const;
  friend bool operator==(const Glow&, const Glow&) = default;
};

}  // namespace ostrel::doc::effects

template <>
struct ostrel::base::EnumNames<ostrel::doc::effects::GlowTechnique> {
  static constexpr std::array<std::string_view, 2> names{"Softer", "Precise"};
};
template <>
struct ostrel::base::EnumNames<ostrel::doc::effects::GlowSource> {
  static constexpr std::array<std::string_view, 2> names{"Center", "Edge"};
};
