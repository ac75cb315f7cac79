#pragma once
// The toning and focus brushes as pixel work: a stroke's dabs applied one after another to a copy
// of the target's pixels under the stroke, then mixed back once through the opacity and the
// selection. The commands parse their keys into a DabTool and call paint_dabs inside their edit step.

#include <cstdint>
#include <functional>
#include <optional>

#include "ostrel/algo/retouch.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/paint/stroke.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::retouch_cmds {

enum class DabKind : std::uint8_t { Tone, Sponge, Focus, Smudge };

struct DabTool {
  DabKind kind = DabKind::Tone;
  // Tone
  algo::retouch::ToneRange range = algo::retouch::ToneRange::Midtones;
  bool burn = false;
  float exposure = 0.5f;
  bool protect_tones = true;
  // Sponge
  bool saturate = false;
  bool vibrance = true;
  // Focus and Smudge
  bool sharpen = false;
  float strength = 0.5f;
  float radius = 1.0f;
  bool protect_detail = true;
  std::optional<raster::Rgba> finger_color;
  std::int32_t pickup_half = 0;
  bool sample_all_layers = false;
};

// Renders the whole area's composite in the target's format (sample all layers); called at most
// once per stroke, on the first dab.
using CompositeSource = std::function<engine::EngineResult<paint::Region>(const geom::Rect&)>;

// Paints the stroke on `target` and returns the stroke rectangle (the union of its dab rectangles,
// not cut to the canvas); the empty rectangle for a stroke without dabs, which touches nothing. A
// refused composite leaves the target as it was.
engine::EngineResult<geom::Rect> paint_dabs(raster::Surface& target, const paint::Stroke& stroke,
                                            const DabTool& tool, const raster::Surface* selection,
                                            bool lock_alpha, const CompositeSource& composite);

}  // namespace ostrel::cmds::retouch_cmds
