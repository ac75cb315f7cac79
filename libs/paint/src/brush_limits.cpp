/*
 * Checks a brush's sizes and scatter amounts against fixed limits and returns a message for the
 * first that fails, or nothing if all pass. Dual brush and scattering values count just when their
 * option is enabled.
 */
#include "ostrel/paint/brush_limits.hpp"

#include <fmt/format.h>

#include <cmath>

#include "ostrel/base/number_format.hpp"

namespace ostrel::paint {

std::optional<std::string> brush_limit_error(const brush::BrushSettings& brush) {
  // The finite test is needed because NaN compares false with the maximum and would slip through.
  if (!std::isfinite(brush.size) || brush.size > MAX_BRUSH_SIZE) {
    return fmt::format("brush size must be finite and at most {} px", base::format_number(MAX_BRUSH_SIZE));
  }
  if (brush.dualBrush.enabled &&
      (!std::isfinite(brush.dualBrush.size) || brush.dualBrush.size > MAX_BRUSH_SIZE)) {
    return fmt::format("dual brush size must be finite and at most {} px",
                       base::format_number(MAX_BRUSH_SIZE));
  }
  // Written as a positive test so that NaN fails both comparisons and is reported as out of range.
  const auto in_range = [](float v) { return v >= 0.0f && v <= MAX_SCATTER; };
  if (brush.scattering.enabled && !in_range(brush.scattering.scatter.jitter)) {
    return fmt::format("scatter amount {} is out of range: it must be between 0 and {} (1000 %)",
                       base::format_number(brush.scattering.scatter.jitter),
                       base::format_number(MAX_SCATTER));
  }
  if (brush.dualBrush.enabled && !in_range(brush.dualBrush.scatter)) {
    return fmt::format("dual brush scatter amount {} is out of range: it must be between 0 and {} (1000 %)",
                       base::format_number(brush.dualBrush.scatter), base::format_number(MAX_SCATTER));
  }
  return std::nullopt;
}

}  // namespace ostrel::paint
