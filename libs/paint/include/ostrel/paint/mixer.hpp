#pragma once
// The mixer brush: a brush carrying a loaded paint (its reservoir) and the paint it has picked up
// from the canvas, mixing the two dab by dab and depositing the mix.

#include <optional>

#include "ostrel/brush/sections.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/mixer_state.hpp"
#include "ostrel/paint/stroke.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::paint {

// The brush record's "mixer" section; the stroke clamps its numbers to 0..1.
using MixerSettings = brush::MixerSettings;

// Paints one stroke onto `surface`, picking paint up from `sample` when given (else from what the
// stroke sees of the target), and updates `state` (also for a stroke without dabs). Returns the
// union of the dab rectangles, (0, 0, 0, 0) without dabs.
geom::Rect apply_mixer_stroke(raster::Surface& surface, const raster::Surface* sample, const Stroke& stroke,
                              const MixerSettings& settings, MixerState& state,
                              const raster::Surface* selection, bool lock_alpha);

}  // namespace ostrel::paint
