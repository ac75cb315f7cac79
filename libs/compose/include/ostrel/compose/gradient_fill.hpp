#pragma once
// The pixels of gradient fills: the colour ramp with its midpoints and opacity stops, the gradient
// drawn as straight sRGB (dithered and quantised to the document depth on request) and drawn straight
// into ink values for CMYK documents.

#include <optional>
#include <utility>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::compose::gradient_fill {

class Ramp {
 public:
  // (position, sRGB with the stop colour's alpha)
  using Stop = std::pair<float, Rgba>;

  // None for a solid or pattern fill. Stops are sorted by position; equal positions keep their order.
  static std::optional<Ramp> make(const doc::Fill& fill);

  // Straight RGBA at t: the colour between its stops (bent by the gap's midpoint), its alpha times the
  // opacity at t.
  Rgba sample(float t) const noexcept;

  const std::vector<Stop>& stops() const noexcept { return stops_; }
  const std::vector<float>& midpoints() const noexcept { return midpoints_; }
  const std::vector<std::pair<float, float>>& opacity_stops() const noexcept { return opacity_; }

 private:
  std::vector<Stop> stops_;
  std::vector<float> midpoints_;
  std::vector<std::pair<float, float>> opacity_;
};

// The gradient over `region`, laid out in `frame`; transparent when the fill is not a gradient.
// Dithered colours are quantised to `levels` steps when `quantise` is set; without dither nothing is.
Buffer render_quantized(const doc::Fill& fill, const geom::Rect& region, const geom::Rect& frame,
                        bool quantise, float levels);

// The fill over `region` as a CMYK surface with alpha of the given depth, every other pixel zero;
// none for a pattern fill. Gradients are interpolated between ink values, never through RGB.
std::optional<raster::Surface> render_cmyk_fill(const doc::Fill& fill, const geom::Rect& region,
                                                const geom::Rect& frame, color::SampleType sample);

}  // namespace ostrel::compose::gradient_fill
