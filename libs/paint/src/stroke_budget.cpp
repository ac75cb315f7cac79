// Upper bounds of a stroke's work before it starts.

#include "ostrel/paint/stroke_budget.hpp"

namespace ostrel::paint {

StrokeEstimate estimate_stroke(const brush::BrushSettings&, std::span<const StrokePoint>, float) {
  return {};
}

}  // namespace ostrel::paint
