#pragma once
// One layer-style effect: the variant says what is drawn, its record how. Plain values: copies are
// deep, equality is variant then field by field, nothing is clamped or validated.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/doc/effects/bevel.hpp"
#include "ostrel/doc/effects/fx_common.hpp"
#include "ostrel/doc/effects/glow.hpp"
#include "ostrel/doc/effects/gradient.hpp"
#include "ostrel/doc/effects/satin.hpp"
#include "ostrel/doc/effects/shadow.hpp"
#include "ostrel/doc/effects/stroke.hpp"

namespace ostrel::doc::effects {

// The variants in their fixed order; the order is also the index of Effect::Variant.
enum class EffectKind : std::uint8_t {
  DropShadow,
  InnerShadow,
  OuterGlow,
  InnerGlow,
  Stroke,
  ColorOverlay,
  GradientOverlay,
  PatternOverlay,
  Satin,
  BevelEmboss,
};

// The layer view's name of a kind ("Bevel & Emboss").
std::string_view label(EffectKind kind) noexcept;

struct ColorOverlay {
  FxCommon common;
  color::Color color;

  friend bool operator==(const ColorOverlay&, const ColorOverlay&) = default;
};

struct GradientOverlay {
  FxCommon common;
  Gradient gradient;
  bool dither = false;

  friend bool operator==(const GradientOverlay&, const GradientOverlay&) = default;
};

// A pattern of the document's pattern list, found by `id`, filling the layer's shape.
struct PatternOverlay {
  FxCommon common;
  std::string name;
  std::string id;
  float scale = 1;                      // 1 = 100 %
  float angle = 0;                      // degrees
  bool link = true;                     // tied to the layer
  std::pair<float, float> phase{0, 0};  // offset of the pattern's origin

  friend bool operator==(const PatternOverlay&, const PatternOverlay&) = default;
};

class Effect {
 public:
  using Variant = std::variant<Shadow, Shadow, Glow, Glow, StrokeFx, ColorOverlay, GradientOverlay,
                               PatternOverlay, Satin, Bevel>;
  template <EffectKind K>
  using Payload = std::variant_alternative_t<static_cast<std::size_t>(K), Variant>;

  explicit Effect(Variant v) : v_(std::move(v)) {}

  // Effect::make<EffectKind::InnerShadow>(shadow): the kind must be named because two kinds share
  // each of the shadow and glow records.
  template <EffectKind K>
  static Effect make(Payload<K> payload) {
    return Effect(Variant(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload)));
  }

  EffectKind kind() const noexcept { return static_cast<EffectKind>(v_.index()); }
  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }

  // The payload when the effect is of kind K, else null.
  template <EffectKind K>
  const Payload<K>* get() const noexcept {
    return std::get_if<static_cast<std::size_t>(K)>(&v_);
  }
  template <EffectKind K>
  Payload<K>* get() noexcept {
    return std::get_if<static_cast<std::size_t>(K)>(&v_);
  }

  // The blending settings; null for BevelEmboss, which has its own enabled flag and two blocks.
  const FxCommon* common() const noexcept;
  FxCommon* common() noexcept;
  // Whether the effect is drawn while the layer's effects are shown.
  bool enabled() const noexcept;

  // "DropShadow(Shadow { common: ..., ... })", "ColorOverlay { common: ..., color: ... }".
  std::string debug_string() const;
  friend bool operator==(const Effect&, const Effect&) = default;

 private:
  Variant v_;
};

// The effect with every colour it holds converted to `target` (Color::in_mode, alpha kept); every
// other field, stop positions and opacity stops included, is left as it is.
Effect in_mode(Effect effect, color::ColorMode target);

}  // namespace ostrel::doc::effects

template <>
struct ostrel::base::EnumNames<ostrel::doc::effects::EffectKind> {
  static constexpr std::array<std::string_view, 10> names{
      "DropShadow",   "InnerShadow",     "OuterGlow",      "InnerGlow", "Stroke",
      "ColorOverlay", "GradientOverlay", "PatternOverlay", "Satin",     "BevelEmboss"};
};
