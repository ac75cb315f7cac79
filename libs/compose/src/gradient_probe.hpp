#pragma once
// The shape paints already lay gradients out and measure them (pixel snapping, the five styles,
// reverse). Fill layers reuse that by painting a probe gradient whose ramp runs from 0 to 1 in every
// channel: the red it paints at a point is the gradient parameter t there, exactly, since a two-stop
// ramp from 0 to 1 with the default midpoint returns its interpolation fraction unchanged.

#include <utility>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/vector/paint.hpp"

namespace ostrel::compose::gradient_probe {

inline vector::Box box_of(const geom::Rect& frame) {
  return {static_cast<double>(frame.x0), static_cast<double>(frame.y0), static_cast<double>(frame.x1),
          static_cast<double>(frame.y1)};
}

// The probe of a gradient laid out in `frame`, whatever its `align` flag says.
inline vector::Paint make(const doc::GradientFill& g, const geom::Rect& frame) {
  doc::GradientFill probe;
  probe.stops = {{0.0f, color::Color{color::ColorMode::Rgb, {0, 0, 0, 0}, 1.0f}},
                 {1.0f, color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1.0f}}};
  probe.angle = g.angle;
  probe.scale = g.scale;
  probe.style = g.style;
  probe.reverse = g.reverse;
  probe.offset = g.offset;
  probe.dither = false;
  const vector::Box box = box_of(frame);
  return vector::Paint::from_fill(doc::Fill(std::move(probe)), box, box);
}

}  // namespace ostrel::compose::gradient_probe
