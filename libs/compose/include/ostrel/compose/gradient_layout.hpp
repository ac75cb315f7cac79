#pragma once
// Where a gradient lies in its frame: the snapped layout the pixels are drawn from, and the two
// on-canvas handles that stand for angle, scale and offset while the user drags them.

#include <array>

#include "ostrel/doc/gradient_style.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::compose {

// Angle in degrees, scale (1 = the natural length) and the centre's offset in fractions of the frame.
struct GradientLayout {
  float angle = 0;
  float scale = 1;
  float offset_x = 0;
  float offset_y = 0;
  friend bool operator==(const GradientLayout&, const GradientLayout&) = default;
};

namespace fill_layout {
// Linear and reflected gradients get their end points moved onto pixel corners; every other style,
// a non-finite input or ends closer than half a pixel keep the values given.
GradientLayout gradient_layout(doc::GradientStyle style, const geom::Rect& frame, float angle, float scale,
                               float offset_x, float offset_y);
}  // namespace fill_layout

namespace gradient_fill {

// Document pixels.
using HandlePoint = std::array<float, 2>;
struct Handles {
  HandlePoint start{};
  HandlePoint end{};
};

// Linear: the two ends; the other styles: the centre and the end of the gradient's radius.
Handles handles(doc::GradientStyle style, const geom::Rect& frame, float angle, float scale, float offset_x,
                float offset_y);
// The inverse of handles; handles that coincide keep `current_angle`.
GradientLayout from_handles(doc::GradientStyle style, const HandlePoint& start, const HandlePoint& end,
                            const geom::Rect& frame, float current_angle);

}  // namespace gradient_fill
}  // namespace ostrel::compose
