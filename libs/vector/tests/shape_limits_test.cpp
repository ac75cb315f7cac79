/*
 * Checks which paths and strokes validate_shape accepts, and which message it returns for the
 * others. Small builders make knot rows, dashed strokes and curves that are costly to flatten, and
 * the table rows pair such inputs with the exact error text, or with nullopt for acceptance. Rows
 * that break two rules at once pin the order of the path checks: counts, then coordinates, then
 * tessellation.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ostrel/vector/flatten.hpp"
#include "test_shapes.hpp"

namespace ostrel::vector::flatten {
namespace {

using doc::vector::Knot;
using doc::vector::Path;
using doc::vector::ShapeStroke;
using doc::vector::Subpath;
using geom::Point;
using testing::path_of;
using testing::polygon_subpath;

// These are compared as whole strings, so a change of wording in the validator has to be repeated
// here.
const std::string kCountText = "shape path exceeds 4096 knots/subpaths";
const std::string kCoordText = "shape coordinates must be finite and within ±1000000 px";
const std::string kTessText = "shape tessellation exceeds 100000 points";
const std::string kDashText = "dash pattern is too dense for this path (100000 step budget)";

Subpath knot_row(std::size_t n) {
  Subpath sp;
  for (std::size_t i = 0; i < n; ++i) sp.knots.push_back(Knot::corner({double(i), 0}));
  return sp;
}

// Eight wild curves of about 14600 pieces each: over 100000 points in all.
Subpath dense_subpath() {
  Subpath sp;
  for (int i = 0; i <= 8; ++i)
    sp.knots.push_back({{double(i), 0}, {-900000, 900000}, {900000, 900000}, false});
  return sp;
}

// Dash lengths are multiples of the stroke width, not pixels: 0.5 at width 2 makes a 1 px dash.
ShapeStroke dashed(float width, std::vector<float> dashes) {
  ShapeStroke s;
  s.width = width;
  s.dashes = std::move(dashes);
  return s;
}

TEST(ValidateShape, PathLimitsInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Subpath nan_handle = polygon_subpath({{0, 0}, {1, 1}});
  // Both anchors stay finite, so this path is rejected only if handles are checked as well.
  nan_handle.knots[1].out_ctrl.y = nan;
  Subpath bad_4097 = knot_row(4097);
  bad_4097.knots[0].anchor.x = nan;

  struct Case {
    const char* name;
    Path path;
    std::optional<std::string> error;
  };
  // The knot limit applies to the whole path: 2000 + 2097 = 4097 fails although each subpath is
  // below 4096. Subpaths are limited separately, so 4097 of them fail without holding a single
  // knot.
  const Case cases[] = {
      {"4096 knots", path_of({knot_row(4096)}), std::nullopt},
      {"4097 knots", path_of({knot_row(2000), knot_row(2097)}), kCountText},
      {"4097 empty subpaths", path_of(std::vector<Subpath>(4097)), kCountText},
      {"counts before coordinates", path_of({bad_4097}), kCountText},
      {"coordinate 1000000", path_of({polygon_subpath({{1000000, -1000000}, {0, 0}})}), std::nullopt},
      {"coordinate 1000000.5", path_of({polygon_subpath({{0, 0}, {1000000.5, 0}})}), kCoordText},
      {"NaN handle", path_of({nan_handle}), kCoordText},
      {"one wild curve",
       path_of({polygon_subpath({{0, 0}, {1, 0}}),
                [] {
                  Subpath sp = dense_subpath();
                  // Two knots leave a single wild curve, whose roughly 14600 points fit the limit
                  // of 100000.
                  sp.knots.resize(2);
                  return sp;
                }()}),
       std::nullopt},
      {"dense curves", path_of({dense_subpath()}), kTessText},
      {"bad coordinate after a large subpath", path_of({dense_subpath(), nan_handle}), kCoordText},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_shape(c.path, std::nullopt), c.error) << c.name;
}

TEST(ValidateShape, StrokeChecksAndDashWork) {
  // The path is open, so its length is exactly x; closing it would add the way back and double the
  // dash work.
  auto line_to = [](double x) { return path_of({polygon_subpath({{0, 0}, {x, 0}}, false)}); };
  ShapeStroke opaque;
  opaque.opacity = 1.5f;
  // The total of 0.008 widths is below 0.01, while a 10 px line needs only about 2500 steps, so
  // the step budget cannot be what rejects it.
  ShapeStroke few_dashes = dashed(1, {0.004f, 0.004f});
  struct Case {
    const char* name;
    double length;
    std::optional<ShapeStroke> stroke;
    std::optional<std::string> error;
  };
  // With 1 px dashes and gaps the estimate is one step per pixel plus 6: 99994 gives 100000, which
  // is still allowed, and 99996 gives 100002.
  const Case cases[] = {
      {"estimate exactly 100000", 99994, dashed(1, {1, 1}), std::nullopt},
      {"estimate 100002", 99996, dashed(1, {1, 1}), kDashText},
      {"no dashes", 99996, ShapeStroke{.width = 1}, std::nullopt},
      {"zero width skips the dash work", 99996, dashed(0, {1, 1}), std::nullopt},
      {"stroke checks come first", 99996, opaque, "stroke opacity must be between 0 and 100%"},
      {"dash total", 10, few_dashes, "dash pattern total must be at least 0.01 widths"},
      {"no stroke", 1e6, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_shape(line_to(c.length), c.stroke), c.error) << c.name;
}

TEST(ValidateShape, DashWorkCountsControlPolygonLength) {
  // Handles far off the chord lengthen the control polygon the estimate uses: 2 · 30000 + 20000.
  Subpath sp;
  sp.knots.push_back({{0, 0}, {0, 0}, {0, 30000}, false});
  sp.knots.push_back({{20000, 0}, {20000, 30000}, {20000, 0}, false});
  const Path path = path_of({sp});
  // The control polygon is 80000 px long, so 0.5 px dashes need about 160000 steps. Measuring the
  // 20000 px chord instead would give about 40000 and wrongly pass.
  EXPECT_EQ(validate_shape(path, dashed(1, {0.5f, 0.5f})), kDashText);
  // Twice the width doubles the dashes to 1 px, and about 80000 steps fit the budget.
  EXPECT_EQ(validate_shape(path, dashed(2, {0.5f, 0.5f})), std::nullopt);
}

}  // namespace
}  // namespace ostrel::vector::flatten
