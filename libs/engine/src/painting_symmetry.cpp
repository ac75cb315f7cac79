// How a painting symmetry describes itself, in the document's description and to its commands.

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/brush.hpp"

namespace ostrel::engine {

base::json::Value PaintingSymmetry::inspect() const {
  using base::json::Value;
  if (const auto* axis = std::get_if<SymmetryAxis>(&kind)) {
    return Value{{"mode", "path"}, {"source", axis->source}, {"segments", axis->segments.size()}};
  }
  const auto& preset = std::get<paint::PresetSymmetry>(kind);
  const auto number = [](double v) { return std::isfinite(v) ? Value(v) : Value(); };
  return Value{{"mode", base::EnumNames<paint::SymmetryMode>::names[static_cast<std::size_t>(preset.mode)]},
               {"center", Value::array({number(preset.center[0]), number(preset.center[1])})},
               {"rotation", number(preset.rotation)}};
}

}  // namespace ostrel::engine
