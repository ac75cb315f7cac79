/*
 * Multiplies the size-like numbers of layer effects by one factor, in place. scale visits the
 * variant held by a single effect and picks the fields by its type at compile time; scale_effects
 * runs it over a style's list and then deals with the raw bytes kept beside it. An effect type
 * that no branch names passes through unchanged.
 */
#include "ostrel/doc/effects/scale.hpp"

#include <type_traits>
#include <variant>

#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/effects_container.hpp"

namespace ostrel::doc {
namespace effects {

void scale(Effect& effect, float factor) {
  std::visit(
      [&](auto& fx) {
        using T = std::decay_t<decltype(fx)>;
        if constexpr (std::is_same_v<T, Shadow> || std::is_same_v<T, Satin>) {
          fx.distance *= factor;
          fx.size *= factor;
        } else if constexpr (std::is_same_v<T, Glow>) {
          fx.size *= factor;
        } else if constexpr (std::is_same_v<T, StrokeFx>) {
          fx.size *= factor;
          if (auto* pattern = std::get_if<PatternPaint>(&fx.paint.variant())) pattern->scale *= factor;
        } else if constexpr (std::is_same_v<T, PatternOverlay>) {
          fx.scale *= factor;
        } else if constexpr (std::is_same_v<T, Bevel>) {
          fx.size *= factor;
          fx.soften *= factor;
        }
      },
      effect.variant());
}

}  // namespace effects

void scale_effects(Effects& style, float factor) {
  for (effects::Effect& effect : style.items) effects::scale(effect, factor);
  // A factor of exactly 1 changes no field, so psd_raw is kept; any other factor empties it.
  if (factor != 1.0f) style.psd_raw = {};
}

}  // namespace ostrel::doc
