#pragma once
// The session's tools: colour swatches (with the pair used while a layer mask is targeted), the
// current brush and the brush presets, and the CMYK values typed for RGB colours.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/base/first_use_list.hpp"
#include "ostrel/brush/presets.hpp"
#include "ostrel/engine/brush.hpp"
#include "ostrel/paint/mixer_state.hpp"

namespace ostrel::engine {

using Rgba = std::array<float, 4>;  // straight, 0..1

struct CmykMemory {
  std::array<float, 3> rgb;
  std::array<float, 4> cmyk;
  friend bool operator==(const CmykMemory&, const CmykMemory&) = default;
};

struct ToolState {
  static constexpr std::size_t CMYK_MEMORY = 8;

  // The preset list, starting with the built-in presets, whose tips are made on its first use.
  std::vector<brush::BrushPreset>& brush_presets() { return brush_presets_.get(); }
  const std::vector<brush::BrushPreset>& brush_presets() const { return brush_presets_.get(); }
  std::uint64_t presets_generation = 0;  // raised whenever the preset list changes
  std::uint64_t brush_generation = 0;    // raised whenever the current brush or preset changes
  // The coalescing key of a running series of brush changes and the brush from before it.
  std::optional<std::pair<std::string, brush::BrushSettings>> brush_coalesce;
  std::optional<std::string> current_preset;
  brush::BrushSettings brush;
  Rgba foreground{0, 0, 0, 1};
  Rgba background{1, 1, 1, 1};
  Rgba mask_foreground{1, 1, 1, 1};
  Rgba mask_background{0, 0, 0, 1};
  bool mask_colors_active = false;  // the mask pair is the one in foreground and background
  std::vector<CmykMemory> cmyk_memory;  // oldest first, at most CMYK_MEMORY
  // The mixer brush's paint, carried from one mixer stroke to the next on any document.
  paint::MixerState mixer;

  // Replaces any entry for the same RGB (exact comparison) with this one as the newest.
  void remember_cmyk(const std::array<float, 3>& rgb, const std::array<float, 4>& cmyk);

 private:
  base::FirstUseList<brush::BrushPreset> brush_presets_{&brush::presets::builtin};
};

}  // namespace ostrel::engine
