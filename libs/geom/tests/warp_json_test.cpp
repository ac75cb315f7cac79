/*
 * Tests how a warp is read from and written to JSON. Reading accepts an object with keys in any
 * order or an array of values in field order, fills in what may be left out, and reports the first
 * problem with an exact message. Writing puts out each key in a fixed order, and reading the text
 * back must give an equal warp. The last test walks a warp's floating-point values and expects the
 * path of the first one that is not finite.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/geom/json.hpp"

namespace ostrel::geom {
namespace {

using base::json::read_text;

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

std::string error_of(std::string_view text) {
  auto r = read_text<Warp>(text);
  // Success gives a marker text, so a case that is read against expectation fails with a clear
  // difference and error() is not called on a good result.
  return r ? std::string("(read)") : r.error().message();
}

TEST(WarpJson, MissingKeysTakeTheirDefaults) {
  auto w = read_text<Warp>(R"({"style": "arc", "bounds": [0, 0, 100, 50]})");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->style, WarpStyle::Arc);
  // style and bounds are the two keys without a default; the amounts fall back to 0, vertical to
  // false and mesh to none.
  EXPECT_EQ(w->bend, 0);
  EXPECT_EQ(w->h_distort, 0);
  EXPECT_EQ(w->v_distort, 0);
  EXPECT_FALSE(w->vertical);
  EXPECT_EQ(w->bounds, (WarpBounds{0, 0, 100, 50}));
  EXPECT_FALSE(w->mesh);

  // The keys are out of order, and the unknown keys angle and extra are skipped, the second one
  // inside the mesh.
  auto full = read_text<Warp>(
      R"({"angle": 3, "mesh": {"points": [[0, 0], [1, 0.5]], "vs": [0, 1], "us": [0, 1], "extra": {}},
          "vertical": true, "vDistort": -12.5, "hDistort": 7, "bend": 50, "bounds": [1, 2, 3, 4],
          "style": "custom"})");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->style, WarpStyle::Custom);
  EXPECT_EQ(full->bend, 50);
  EXPECT_EQ(full->h_distort, 7);
  EXPECT_EQ(full->v_distort, -12.5);
  EXPECT_TRUE(full->vertical);
  ASSERT_TRUE(full->mesh);
  EXPECT_EQ(full->mesh->points, (std::vector<Point>{{0, 0}, {1, 0.5}}));
  // The reader takes the mesh as it stands; validity is the user's check.
  EXPECT_FALSE(full->mesh->is_valid());

  // An explicit null counts as no mesh, whereas a null bend is an error.
  EXPECT_FALSE(read_text<Warp>(R"({"style": "custom", "bounds": [0, 0, 1, 1], "mesh": null})")->mesh);
}

TEST(WarpJson, ErrorsNameTheKeyOrTheExpectedForm) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Style names must match exactly here: "Arc" is refused, although parse_warp_style ignores case.
  // For a repeated key the message also gives a position, and column 34 is the closing quote of
  // the second "bend".
  const Case cases[] = {
      {R"({"style": "arc"})", "missing field `bounds`"},
      {R"({"bounds": [0, 0, 1, 1]})", "missing field `style`"},
      {R"({"style": "arc", "bounds": [0, 0, 1]})", "invalid length 3, expected an array of length 4"},
      {R"({"style": "arc", "bounds": [0, 0, 1, 1, 1]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"style": "Arc", "bounds": [0, 0, 1, 1]})",
       "unknown variant `Arc`, expected one of `none`, `custom`, `arc`, `arcLower`, `arcUpper`, `arch`, "
       "`bulge`, "
       "`shellLower`, `shellUpper`, `flag`, `wave`, `fish`, `rise`, `fisheye`, `inflate`, `squeeze`, "
       "`twist`"},
      {R"({"style": "arc", "bend": "5", "bounds": [0, 0, 1, 1]})",
       "invalid type: string \"5\", expected f64"},
      {R"({"style": "arc", "vertical": 1, "bounds": [0, 0, 1, 1]})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"style": "arc", "bend": null, "bounds": [0, 0, 1, 1]})", "invalid type: null, expected f64"},
      {R"({"style": "arc", "bend": 1, "bend": 2, "bounds": [0, 0, 1, 1]})",
       "duplicate field `bend` at line 1 column 34"},
      {"5", "invalid type: integer `5`, expected struct Warp"},
      {R"({"style": "custom", "bounds": [0, 0, 1, 1], "mesh": 5})",
       "invalid type: integer `5`, expected struct BezierMesh"},
      {R"({"style": "custom", "bounds": [0, 0, 1, 1], "mesh": {"us": [0, 1], "vs": [0, 1]}})",
       "missing field `points`"},
      {R"({"style": "custom", "bounds": [0, 0, 1, 1], "mesh": {"us": [0, 1], "points": []}})",
       "missing field `vs`"},
      {R"({"style": "custom", "bounds": [0, 0, 1, 1], "mesh": {"us": 0, "vs": [0, 1], "points": []}})",
       "invalid type: integer `0`, expected a sequence"},
      {R"({"style": "custom", "bounds": [0, 0, 1, 1], "mesh": {"us": [0], "vs": [0], "points": [[1, 2, 3]]}})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"style": "custom", "bounds": [0, 0, 1, 1], "mesh": {"us": [0], "vs": [0], "points": [[1]]}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"style": "custom", "bounds": [0, 0, 1, 1], "mesh": {"us": [0], "vs": [0], "points": [{"x": 1, "y": 2}]}})",
       "invalid type: map, expected a tuple of size 2"},
      {R"({"style": "custom", "bounds": [0, 0, 1, 1], "mesh": {"us": [0], "vs": [0], "points": [[1, true]]}})",
       "invalid type: boolean `true`, expected f64"},
      {R"(["arc", 0, 0, 0, false])", "invalid length 5, expected struct Warp with 7 elements"},
      {R"(["arc", 0, 0, 0, false, [0, 0, 1, 1], null, 1])",
       "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// The array order is style, bend, hDistort, vDistort, vertical, bounds, mesh. The mesh comes last
// and may be left out, so six values are enough although the message for a short array speaks of
// seven.
TEST(WarpJson, ArrayFormNeedsSixValues) {
  auto six = read_text<Warp>(R"(["flag", 10, 20, 30, true, [1, 2, 3, 4]])");
  ASSERT_TRUE(six) << six.error().message();
  EXPECT_EQ(six->style, WarpStyle::Flag);
  EXPECT_EQ(six->v_distort, 30);
  EXPECT_TRUE(six->vertical);
  EXPECT_FALSE(six->mesh);
  // The mesh has an array form as well, in the order us, vs, points.
  auto seven = read_text<Warp>(R"(["custom", 0, 0, 0, false, [0, 0, 1, 1], [[0, 1], [0, 1], []]])");
  ASSERT_TRUE(seven) << seven.error().message();
  ASSERT_TRUE(seven->mesh);
  EXPECT_EQ(seven->mesh->us, (std::vector<double>{0, 1}));
}

// Builds a warp with a well-sized mesh whose 16 points all differ, so a swapped or lost point
// would show. The index 9 used by the walk test needs the full 16 points.
Warp sample_warp() {
  Warp w;
  w.style = WarpStyle::Custom;
  w.bend = 12.5;
  w.h_distort = -3;
  w.bounds = {0, 0.5, 100, 50};
  w.mesh = BezierMesh{{0, 1}, {0, 1}, {}};
  for (int i = 0; i < 16; ++i) w.mesh->points.push_back({i * 0.25, -i * 1.5});
  return w;
}

TEST(WarpJson, WritesEveryKeyInOrderAndReadsBack) {
  Warp w;
  w.style = WarpStyle::ArcLower;
  w.bend = 50;
  w.bounds = {0, 0, 100, 50.5};
  // Defaults are written out too, and an absent mesh becomes null, so each of the seven keys is
  // present in the text.
  EXPECT_EQ(base::json::text_of(w),
            R"({"style":"arcLower","bend":50.0,"hDistort":0.0,"vDistort":0.0,"vertical":false,)"
            R"("bounds":[0.0,0.0,100.0,50.5],"mesh":null})");
  // The knots would need 4 × 7 points, but the writer does not check this and writes the two that
  // are there.
  w.mesh = BezierMesh{{0, 1}, {0, 0.25, 1}, {{1, 2}, {0.1, -3}}};
  const std::string text = base::json::text_of(w);
  EXPECT_NE(text.find(R"("mesh":{"us":[0.0,1.0],"vs":[0.0,0.25,1.0],"points":[[1.0,2.0],[0.1,-3.0]]})"),
            std::string::npos)
      << text;
  // 0.1 has no exact binary form, so equality also requires the written digits to read back to the
  // same double.
  EXPECT_EQ(*read_text<Warp>(text), w);

  const Warp s = sample_warp();
  EXPECT_EQ(*read_text<Warp>(base::json::text_of(s, base::json::Layout::Pretty)), s);
  // A runtime value orders its keys as the JSON value type does.
  const auto value = base::json::value_of(s);
  // The text starts with style, but the value object sorts its keys by name, which puts bend
  // first. Reading does not depend on that order.
  EXPECT_EQ(value.begin().key(), "bend");
  EXPECT_EQ(*base::json::read<Warp>(value), s);
}

TEST(WarpJson, FloatWalkNamesTheFirstNonFiniteValue) {
  struct Case {
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*spoil)(Warp&);
    const char* path;
  };
  const Case cases[] = {
      {[](Warp& w) { w.bend = QUIET_NAN; }, "bend"},
      {[](Warp& w) { w.v_distort = -INF; }, "vDistort"},
      {[](Warp& w) { w.bounds[2] = INF; }, "bounds[2]"},
      {[](Warp& w) { w.mesh->us[1] = QUIET_NAN; }, "mesh.us[1]"},
      {[](Warp& w) { w.mesh->vs[0] = INF; }, "mesh.vs[0]"},
      {[](Warp& w) { w.mesh->points[5].y = QUIET_NAN; }, "mesh.points[5][1]"},
      {[](Warp& w) {
         w.mesh->points[9].x = QUIET_NAN;
         // Point 9 is spoiled first, but point 3 must be reported, because the walk follows the
         // order of the data. The final [1] stands for y, as points are written as pairs.
         w.mesh->points[3].y = INF;
       },
       "mesh.points[3][1]"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new sample, so damage from an earlier case cannot be the one
    // reported.
    Warp w = sample_warp();
    c.spoil(w);
    base::json::FloatWalk walk;
    base::json::walk(walk, w);
    EXPECT_TRUE(walk.failed());
    EXPECT_EQ(walk.failure_path(), c.path);
  }
  // A warp with finite values must pass; otherwise a walk that always failed could go unnoticed.
  base::json::FloatWalk clean;
  base::json::walk(clean, sample_warp());
  EXPECT_FALSE(clean.failed());
}

}  // namespace
}  // namespace ostrel::geom
