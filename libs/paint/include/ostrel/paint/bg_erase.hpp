#pragma once
// The background eraser: under each dab, pixels close to a sampled "background" colour lose alpha,
// optionally sparing those close to the foreground colour. Colours are compared on the samples of
// the target's own mode.

#include <array>

#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/replace.hpp"
#include "ostrel/paint/stroke.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::paint {

struct BackgroundEraserOptions {
  std::array<float, 4> foreground{0.0f, 0.0f, 0.0f, 1.0f};  // straight sRGB; alpha unused
  std::array<float, 4> background{1.0f, 1.0f, 1.0f, 1.0f};  // straight sRGB; alpha unused
  float tolerance = 0.5f;                                   // 0..1; not finite: 0
  Sampling sampling = Sampling::Continuous;
  Limits limits = Limits::Contiguous;
  bool protect_foreground = false;
};

// Erases one stroke. Returns the union of the dab rectangles; (0, 0, 0, 0) and no change on a
// surface without alpha or for a stroke without dabs.
geom::Rect apply_background_eraser(raster::Surface& surface, const Stroke& stroke,
                                   const BackgroundEraserOptions& options, const raster::Surface* selection);

}  // namespace ostrel::paint
