/*
 * Builds the error text for a render refused because its rectangle holds too many pixels.
 */
#include "ostrel/compose/render_error.hpp"

#include "ostrel/base/number_format.hpp"

namespace ostrel::compose {

// Checks nothing itself: callers compare the area with MAX_RENDER_PIXELS first.
RenderError RenderError::too_large(const geom::Rect& rect) {
  return RenderError{"not enough memory for " + base::format_number(rect.width()) + " × " +
                     base::format_number(rect.height()) + " pixels (a render holds at most " +
                     base::format_number(MAX_RENDER_PIXELS) + " pixels)"};
}

}  // namespace ostrel::compose
