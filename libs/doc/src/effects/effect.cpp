/*
 * Answers questions about an effect whatever its kind: its display name, its common settings and
 * whether it is enabled.
 */
#include "ostrel/doc/effects/effect.hpp"

#include <utility>

namespace ostrel::doc::effects {

std::string_view label(EffectKind kind) noexcept {
  static constexpr std::array<std::string_view, 10> labels{
      "Drop Shadow",   "Inner Shadow",     "Outer Glow",      "Inner Glow", "Stroke",
      "Color Overlay", "Gradient Overlay", "Pattern Overlay", "Satin",      "Bevel & Emboss"};
  // Indexed by enumerator value, so the labels must follow the order of EffectKind.
  return labels[static_cast<std::size_t>(kind)];
}

const FxCommon* Effect::common() const noexcept {
  return std::visit(
      [](const auto& body) -> const FxCommon* {
        if constexpr (requires { body.common; }) {
          return &body.common;
        } else {
          return nullptr;
        }
      },
      v_);
}

FxCommon* Effect::common() noexcept {
  return const_cast<FxCommon*>(std::as_const(*this).common());
}

bool Effect::enabled() const noexcept {
  // A bevel has no common block, so it must be handled before the dereference below.
  if (const Bevel* b = get<EffectKind::BevelEmboss>()) return b->enabled;
  return common()->enabled;
}

}  // namespace ostrel::doc::effects
