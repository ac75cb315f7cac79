// Moving an effect's colours into another colour mode; the layer-style commands, presets and style
// pasting rely on nothing else changing.

#include <type_traits>
#include <variant>

#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/effects/gradient.hpp"
#include "ostrel/doc/effects/paint.hpp"

namespace ostrel::doc::effects {

Gradient Gradient::in_mode(color::ColorMode mode) const {
  Gradient out = *this;
  // Only the colour of a stop is converted; its position, the opacity stops and the other settings
  // come with the copy.
  for (auto& stop : out.stops) stop.second = stop.second.in_mode(mode);
  return out;
}

FxPaint FxPaint::in_mode(color::ColorMode mode) const {
  if (const auto* c = color()) return FxPaint(c->in_mode(mode));
  if (const auto* g = gradient()) return FxPaint(g->in_mode(mode));
  // What remains is a pattern, which has no colour to convert.
  return *this;
}

// Works on its own copy, so an lvalue passed by the caller stays unchanged.
Effect in_mode(Effect effect, color::ColorMode target) {
  std::visit(
      [&](auto& body) {
        using B = std::remove_cvref_t<decltype(body)>;
        // Bodies are matched by type, so one branch serves both shadow kinds. A type that matches
        // no branch passes through silently, so a new body with a colour needs a branch here.
        if constexpr (std::is_same_v<B, Shadow> || std::is_same_v<B, ColorOverlay> ||
                      std::is_same_v<B, Satin>) {
          body.color = body.color.in_mode(target);
        } else if constexpr (std::is_same_v<B, Glow> || std::is_same_v<B, StrokeFx>) {
          body.paint = body.paint.in_mode(target);
        } else if constexpr (std::is_same_v<B, GradientOverlay>) {
          body.gradient = body.gradient.in_mode(target);
        } else if constexpr (std::is_same_v<B, Bevel>) {
          // Both colours must move, or highlight and shadow would end up in different modes.
          body.highlight_color = body.highlight_color.in_mode(target);
          body.shadow_color = body.shadow_color.in_mode(target);
        }
        // A pattern overlay holds no colour.
      },
      effect.variant());
  return effect;
}

}  // namespace ostrel::doc::effects
