#pragma once
// The perspective that lays a rectangle onto four corners, as the transform commands take a quad.

#include <array>
#include <optional>

namespace ostrel::geom {

// The projective map (row-major 3 × 3) sending the corners of (x0, y0)–(x1, y1), clockwise from the
// top-left, onto q = {x0, y0, x1, y1, x2, y2, x3, y3}; none for an empty rectangle or when the quad's
// sides leave no perspective to solve. Callers judge a map that collapses the quad themselves.
std::optional<std::array<double, 9>> rect_to_quad(double x0, double y0, double x1, double y1,
                                                  const std::array<double, 8>& q);

}  // namespace ostrel::geom
