#pragma once
// The response curve every brush dynamic passes its control input through. The brush record owns
// and compares it, so painting uses that one type rather than a second copy.

#include "ostrel/brush/curve.hpp"

namespace ostrel::paint {
using ResponseCurve = brush::ResponseCurve;
}  // namespace ostrel::paint
