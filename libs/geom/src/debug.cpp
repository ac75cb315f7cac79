/*
 * Renders both types as brace-delimited text with named coordinates; the point's numbers go
 * through format_debug, the rectangle's straight to fmt.
 */
#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::geom {

std::string Rect::debug_string() const { return fmt::format("Rect {{ x0: {}, y0: {}, x1: {}, y1: {} }}", x0, y0, x1, y1); }

std::string Point::debug_string() const {
  return fmt::format("Point {{ x: {}, y: {} }}", base::format_debug(x), base::format_debug(y));
}

}  // namespace ostrel::geom
