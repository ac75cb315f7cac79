/*
 * Builds a readable one-line text of a pixel format; the doubled braces print as single literal
 * ones.
 */
#include "ostrel/color/pixel_format.hpp"

#include <fmt/format.h>

namespace ostrel::color {

std::string PixelFormat::debug_string() const {
  return fmt::format("PixelFormat {{ mode: {}, sample: {}, alpha: {} }}", base::enum_name(mode),
                     base::enum_name(sample), alpha ? "true" : "false");
}

}  // namespace ostrel::color
