/*
 * Pins the JSON form of Measurement: the keys and their order, what a reader fills in or refuses,
 * the exact error wording, and the path reported for a non-finite float. Values go out through
 * json::text_of and come back through json::read_text, whose result holds either a record or an
 * error with a message. One sample record, rich in non-default values, feeds both the round trip
 * and the float walk. The error and walk tests are tables, so a new case is a new row. No test
 * leaves state behind for another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ostrel/doc/analysis/json.hpp"
#include "ostrel/doc/analysis/measurement.hpp"

namespace ostrel::doc::analysis {
namespace {

namespace json = base::json;
using color::Color;
using color::ColorMode;
// Doubles; the colour cases cast them to float, which keeps NaN as NaN and infinity as infinity.
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Gives "ok" when the text reads, otherwise the message cut at the first " at line ", so the
// tables need not spell out positions. A message without that marker stays whole, because find
// returns npos and substr then takes everything.
std::string read_error(std::string_view text) {
  auto r = json::read_text<Measurement>(text);
  if (r) return "ok";
  const std::string& m = r.error().message();
  return m.substr(0, m.find(" at line "));
}

// The walk test indexes count_groups[1] and dereferences ruler and protractor without checking, so
// both groups and both optionals must stay set here, and every float must stay finite.
Measurement sample() {
  Measurement m;
  m.scale = {120.5, 2.0, "mm"};
  CountGroup cells;
  cells.name = "Cells";
  cells.color = Color{ColorMode::Cmyk, {0.1f, 0.2f, 0.3f, 0.4f}, 0.5f};
  cells.marker_size = 10;
  cells.label_size = 72;
  cells.visible = false;
  // Covers two number styles of the writer: 2 comes out as 2.0, while 1e20 keeps its exponent and
  // gets no fraction.
  cells.points = {{1.5, 2}, {-3, 1e20}};
  m.count_groups = {CountGroup{}, cells};
  m.active_count_group = 1;
  m.ruler = Ruler{{0, 0}, {10.25, -4}, geom::Point{3, 3}};
  return m;
}

TEST(MeasurementJson, DefaultRecordWritesEveryKey) {
  // An unset ruler is written as null instead of being left out, and an empty list stays on one
  // line even in the pretty layout.
  EXPECT_EQ(json::text_of(Measurement{}, json::Layout::Pretty), R"({
  "scale": {
    "pixel_length": 1.0,
    "logical_length": 1.0,
    "units": "pixels"
  },
  "count_groups": [],
  "active_count_group": 0,
  "ruler": null
})");
  auto r = json::read_text<Measurement>("{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Measurement{});
}

TEST(MeasurementJson, CountGroupFromEmptyObjectTakesTheDefaults) {
  // Defaults apply field by field, not per object: the scale names just its units and still gets 1
  // for both lengths.
  auto r = json::read_text<Measurement>(R"({"count_groups": [{}], "scale": {"units": "cm"}})");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->count_groups.size(), 1u);
  const CountGroup& g = r->count_groups[0];
  EXPECT_EQ(g.name, "Count Group 1");
  EXPECT_EQ(g.color, (Color{ColorMode::Rgb, {1, 0, 0, 0}, 1}));
  EXPECT_EQ(g.marker_size, 1u);
  EXPECT_EQ(g.label_size, 8u);
  EXPECT_TRUE(g.visible);
  EXPECT_TRUE(g.points.empty());
  EXPECT_EQ(r->scale, (MeasurementScale{1, 1, "cm"}));
  EXPECT_EQ(json::text_of(g),
            R"({"name":"Count Group 1","color":{"mode":"Rgb","c":[1.0,0.0,0.0,0.0],"alpha":1.0},)"
            R"("marker_size":1,"label_size":8,"visible":true,"points":[]})");
}

TEST(MeasurementJson, WritesAndReadsBackEveryField) {
  const Measurement m = sample();
  // The colour components must print in the shortest form for a float. Widened to double first,
  // 0.1f would come out as 0.10000000149011612.
  EXPECT_EQ(
      json::text_of(m),
      R"({"scale":{"pixel_length":120.5,"logical_length":2.0,"units":"mm"},"count_groups":[)"
      R"({"name":"Count Group 1","color":{"mode":"Rgb","c":[1.0,0.0,0.0,0.0],"alpha":1.0},"marker_size":1,)"
      R"("label_size":8,"visible":true,"points":[]},)"
      R"({"name":"Cells","color":{"mode":"Cmyk","c":[0.1,0.2,0.3,0.4],"alpha":0.5},"marker_size":10,)"
      R"("label_size":72,"visible":false,"points":[[1.5,2.0],[-3.0,1e20]]}],)"
      R"("active_count_group":1,"ruler":{"start":[0.0,0.0],"end":[10.25,-4.0],"protractor":[3.0,3.0]}})");
  // Reads the pretty text, where the check above used the compact one. The comparison is exact, so
  // numbers must survive the trip through text without rounding.
  auto back = json::read_text<Measurement>(json::text_of(m, json::Layout::Pretty));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
}

TEST(MeasurementJson, ReadsAsGivenWithoutCrossChecks) {
  // Integers read as floats and are written back with a fraction; an active group past the end, a
  // zero length and sizes outside the commands' ranges are kept as they stand.
  auto r = json::read_text<Measurement>(R"({"scale": {"pixel_length": 3, "logical_length": 0},
      "active_count_group": 12, "count_groups": [{"marker_size": 50, "label_size": 4294967295}],
      "ruler": {"end": [5, 6], "start": [-1, 2], "extra": 0}, "comment": "hi"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->scale.pixel_length, 3.0);
  EXPECT_EQ(r->active_count_group, 12u);
  EXPECT_EQ(r->count_groups[0].marker_size, 50u);
  // In the text, end precedes start and the unknown key "extra" is skipped; the absent protractor
  // becomes nullopt.
  EXPECT_EQ(r->ruler, (Ruler{{-1, 2}, {5, 6}, std::nullopt}));
  EXPECT_EQ(json::text_of(r->scale), R"({"pixel_length":3.0,"logical_length":0.0,"units":"pixels"})");
  EXPECT_EQ(json::text_of(*r->ruler), R"({"start":[-1.0,2.0],"end":[5.0,6.0],"protractor":null})");

  // A struct also reads from an array, matched by position. Trailing values may be left off where
  // defaults exist: [2, 1] keeps units at "pixels", and ["G"] sets a group's name and nothing
  // else.
  auto arr = json::read_text<Measurement>(R"([[2, 1], [["G"]], 0, [[0, 0], [1, 1], null]])");
  ASSERT_TRUE(arr) << arr.error().message();
  Measurement want;
  want.scale = {2, 1, "pixels"};
  want.count_groups = {CountGroup{}};
  want.count_groups[0].name = "G";
  want.ruler = Ruler{{0, 0}, {1, 1}, std::nullopt};
  EXPECT_EQ(*arr, want);

  auto no_ruler = json::read_text<Measurement>(R"({"ruler": null})");
  ASSERT_TRUE(no_ruler);
  EXPECT_FALSE(no_ruler->ruler);
}

TEST(MeasurementJson, ReadingErrors) {
  struct Case {
    const char* text;
    const char* expect;
  };
  // The empty array reads because the fields of Measurement have defaults, whereas a ruler needs
  // start and end. Its protractor may be missing from the object form, but the array form wants
  // all 3 elements, so [[0, 0], [1, 1]] fails with length 2. Integers out of range are value
  // errors, not type errors: 4294967296 is one more than a u32 can hold.
  const Case cases[] = {
      {R"([])", "ok"},
      {R"(null)", "invalid type: null, expected struct Measurement"},
      {R"({"scale": 1})", "invalid type: integer `1`, expected struct MeasurementScale"},
      {R"({"scale": {"pixel_length": "1"}})", "invalid type: string \"1\", expected f64"},
      {R"({"scale": {"units": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"scale": [1, 1, "px", 4]})", "invalid length 4, expected fewer elements in array"},
      {R"({"count_groups": [7]})", "invalid type: integer `7`, expected struct CountGroup"},
      {R"({"count_groups": [{"marker_size": -1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"count_groups": [{"marker_size": 4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"count_groups": [{"visible": 1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"count_groups": [{"name": null}]})", "invalid type: null, expected a string"},
      {R"({"count_groups": [{"color": {"mode": "Rgb", "c": [1, 0, 0, 0]}}]})", "missing field `alpha`"},
      {R"({"count_groups": [{"points": [[1]]}]})", "invalid length 1, expected an array of length 2"},
      {R"({"count_groups": [{"points": [[1, 2, 3]]}]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"count_groups": [{"points": [{"x": 1, "y": 2}]}]})",
       "invalid type: map, expected an array of length 2"},
      {R"({"count_groups": [{"points": [[1, "2"]]}]})", "invalid type: string \"2\", expected f64"},
      {R"({"count_groups": [{"name": "a", "name": "b"}]})", "duplicate field `name`"},
      {R"({"active_count_group": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"active_count_group": 0.5})", "invalid type: floating point `0.5`, expected u64"},
      {R"({"ruler": {}})", "missing field `start`"},
      {R"({"ruler": {"start": [0, 0]}})", "missing field `end`"},
      {R"({"ruler": {"start": [1], "end": [0, 0]}})", "invalid length 1, expected an array of length 2"},
      {R"({"ruler": {"start": [0, 0], "end": [0, 0], "protractor": [1, 2, 3]}})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"ruler": [[0, 0], [1, 1]]})", "invalid length 2, expected struct Ruler with 3 elements"},
      {R"({"ruler": [[0, 0], [1, 1], null, 1]})", "invalid length 4, expected fewer elements in array"},
      {R"({"ruler": "none"})", "invalid type: string \"none\", expected struct Ruler"},
      {R"({"scale": {}, "scale": {}})", "duplicate field `scale`"},
      {R"([{}, [], 0, null, 5])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expect) << c.text;
}

TEST(MeasurementJson, WalkNamesTheFirstNonFiniteFloat) {
  auto walk_of = [](const Measurement& m) {
    json::FloatWalk w;
    json::walk(w, m);
    return w.failed() ? w.failure_path() : std::string("ok");
  };
  EXPECT_EQ(walk_of(sample()), "ok");
  struct Case {
    // A plain function pointer, so the lambdas in the table must not capture; they reach the
    // constants at namespace scope without doing so.
    void (*spoil)(Measurement&);
    const char* path;
  };
  // Points are written as two-element arrays, so the paths show x as [0] and y as [1] instead of
  // the member names.
  const Case cases[] = {
      {[](Measurement& m) { m.scale.pixel_length = QUIET_NAN; }, "scale.pixel_length"},
      {[](Measurement& m) { m.scale.logical_length = -INF; }, "scale.logical_length"},
      {[](Measurement& m) { m.count_groups[1].color.c[2] = static_cast<float>(QUIET_NAN); },
       "count_groups[1].color.c[2]"},
      {[](Measurement& m) { m.count_groups[0].color.alpha = static_cast<float>(INF); },
       "count_groups[0].color.alpha"},
      {[](Measurement& m) { m.count_groups[1].points[1].x = INF; }, "count_groups[1].points[1][0]"},
      {[](Measurement& m) { m.ruler->start.y = QUIET_NAN; }, "ruler.start[1]"},
      {[](Measurement& m) { m.ruler->end.x = QUIET_NAN; }, "ruler.end[0]"},
      {[](Measurement& m) { m.ruler->protractor->y = INF; }, "ruler.protractor[1]"},
      // The first in writer order wins.
      {[](Measurement& m) {
         // The ruler is spoiled first here, yet the count group is reported: its key is written
         // earlier, and the order of the assignments plays no part.
         m.ruler->start.x = QUIET_NAN;
         m.count_groups[1].points[0].y = QUIET_NAN;
       },
       "count_groups[1].points[0][1]"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's bad float from showing up in the next.
    Measurement m = sample();
    c.spoil(m);
    EXPECT_EQ(walk_of(m), c.path);
  }
}

}  // namespace
}  // namespace ostrel::doc::analysis
