/*
 * Compares points within a tolerance and tells whether a pair of parameters lies in the unit
 * square.
 */
#pragma once
// Assertions shared by the warp tests.

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/geom/point.hpp"

namespace ostrel::geom::testing {

// The tolerance is inclusive and applies to each axis separately, not to the distance; a NaN
// coordinate fails.
inline ::testing::AssertionResult near(Point got, Point want, double tol = 1e-6) {
  if (std::fabs(got.x - want.x) <= tol && std::fabs(got.y - want.y) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << "), want (" << want.x << ", "
                                       << want.y << ") within " << tol;
}

// Edges count as inside; NaN does not.
inline bool in_unit_square(double u, double v) {
  return u >= 0 && u <= 1 && v >= 0 && v <= 1;
}

}  // namespace ostrel::geom::testing
