#pragma once
// What the session holds of the brush model: the current brush with its three places for a
// sampled tip, and the brush preset list. The full brush record is the brush model's; until it is
// built a brush is only its tip places, and the built-in preset list is empty.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {

class Session;

// A sampled tip held by a brush: inline, or a reference to a tip of the preset store whose pixels
// are loaded on demand.
struct SampledTip {
  std::string name;
  bool stored = false;                            // a reference into the preset store
  std::shared_ptr<const raster::Surface> pixels;  // null until loaded
  friend bool operator==(const SampledTip&, const SampledTip&) = default;
};

struct BrushSettings {
  // The three places that can hold a sampled tip, in their fixed order.
  std::array<std::optional<SampledTip>, 3> tips;
  friend bool operator==(const BrushSettings&, const BrushSettings&) = default;
};

struct BrushPreset {
  std::string name;
  BrushSettings brush;
  friend bool operator==(const BrushPreset&, const BrushPreset&) = default;
};

// Brush live-commit state of the session, and a document's painting symmetry; both are the brush
// painting commands' own.
struct LiveCommit {};
struct PaintingSymmetry {};

namespace presets {
// The built-in brush presets a new session starts with.
std::vector<BrushPreset> builtin();
}  // namespace presets

}  // namespace ostrel::engine
