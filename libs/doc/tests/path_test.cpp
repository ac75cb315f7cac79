/*
 * Checks vector paths from geometry to JSON: segment listing, control bounds, affine transforms,
 * equality, reading, writing and the search for non-finite coordinates. Small builders lay knots
 * along the x axis with distinct handles, so a swapped anchor or handle shows up as a wrong
 * number. Error tables pair a JSON text with its expected message, after a helper has cut off the
 * text position. The tests share no state; each builds its own paths and compares them by value.
 */
#include "ostrel/doc/vector/path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/doc/vector/json.hpp"

namespace ostrel::doc::vector {
namespace {

namespace json = base::json;
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// The handles sit one unit either side of the anchor, so the three points differ: knot(10, 0) has
// in_ctrl (9, 0) and out_ctrl (11, 0).
Knot knot(double x, double y) {
  return {{x, y}, {x - 1, y}, {x + 1, y}, false};
}

// Anchors are 10 apart, so chain(3, closed) has them at x = 0, 10 and 20, and its handles reach
// from -1 to 21. With n = 0 the knot list stays empty.
Subpath chain(std::size_t n, bool closed) {
  Subpath s{closed, {}, PathOp::Combine};
  for (std::size_t i = 0; i < n; ++i) s.knots.push_back(knot(10.0 * static_cast<double>(i), 0));
  return s;
}

// A text that reads without error gives "ok", so a row that wrongly succeeds fails its comparison
// instead of asking a good result for an error.
std::string read_error(std::string_view text) {
  auto r = json::read_text<Path>(text);
  if (r) return "ok";
  // Errors found while parsing the text carry its position.
  const std::string& m = r.error().message();
  // Without a position suffix, find gives npos and substr keeps the whole message, so both kinds
  // of error pass through here.
  return m.substr(0, m.find(" at line "));
}

TEST(Subpath, SegmentCountFollowsKnotsAndClosure) {
  struct Case {
    std::size_t knots;
    bool closed;
    std::size_t segments;
  };
  // An open chain of n knots has n - 1 segments and a closed one has n, but fewer than two knots
  // give none. A closed single knot therefore does not get a segment to itself, and zero knots
  // must not wrap an unsigned n - 1.
  const Case cases[] = {{0, false, 0}, {0, true, 0}, {1, false, 0}, {1, true, 0},
                        {2, false, 1}, {2, true, 2}, {3, false, 2}, {3, true, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(chain(c.knots, c.closed).segments().size(), c.segments)
        << c.knots << " knots, closed " << c.closed;
  }
}

TEST(Subpath, ClosingSegmentRunsFromLastKnotBackToFirst) {
  Subpath s = chain(3, true);
  auto seg = s.segments();
  ASSERT_EQ(seg.size(), 3u);
  // A segment takes the out handle of its start and the in handle of its end. Here that is (10,
  // 0), (11, 0), (19, 0), (20, 0).
  EXPECT_EQ(seg[1], (Segment{s.knots[1].anchor, s.knots[1].out_ctrl, s.knots[2].in_ctrl, s.knots[2].anchor}));
  // The wrap to the first knot gives (20, 0), (21, 0), (-1, 0), (0, 0).
  EXPECT_EQ(seg[2], (Segment{s.knots[2].anchor, s.knots[2].out_ctrl, s.knots[0].in_ctrl, s.knots[0].anchor}));

  // With two knots the way back joins the same anchors as the way out, yet it is a segment of its
  // own with its own handles.
  Subpath two = chain(2, true);
  auto back = two.segments();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1],
            (Segment{two.knots[1].anchor, two.knots[1].out_ctrl, two.knots[0].in_ctrl, two.knots[0].anchor}));
}

TEST(Path, ControlBoundsHoldEveryHandle) {
  // A path without knots has no box at all, rather than a zero one. Subpaths that hold no knots
  // change nothing.
  EXPECT_EQ(Path{}.control_bounds(), std::nullopt);
  EXPECT_EQ((Path{{Subpath{}, Subpath{true, {}, PathOp::Join}}}.control_bounds()), std::nullopt);

  // The anchors span only x = 0 to 20 at y = 0, so -100, 30 and 7 can come from handles alone. The
  // box is ordered min x, min y, max x, max y.
  Path open{{chain(3, false)}};
  open.subpaths[0].knots[0].in_ctrl = {-100, 0};
  open.subpaths[0].knots[2].out_ctrl = {30, 7};
  EXPECT_EQ(open.control_bounds(), (std::array<double, 4>{-100, 0, 30, 7}));

  // A NaN coordinate never wins over a number.
  Path nan{{Subpath{false, {{{QUIET_NAN, 5}, {1, 5}, {1, 5}, false}}}}};
  // The two handles alone settle x, as 1 to 1.
  EXPECT_EQ(nan.control_bounds(), (std::array<double, 4>{1, 5, 1, 5}));
}

TEST(Path, TransformMapsEveryPointAndKeepsFlags) {
  // The fill rule, inversion, op and smooth flag all get non-default values, so a transform that
  // rebuilt the path without copying them would be caught.
  Path p{{chain(3, true), chain(2, false)}, FillRule::EvenOdd, true};
  p.subpaths[1].op = PathOp::Exclude;
  p.subpaths[0].knots[1].smooth = true;
  const Path before = p;

  EXPECT_EQ(p.transform(geom::Affine::identity()), p);
  Path moved = p.transform(geom::Affine::translate(10, 0));
  // The transform returns a new path and must leave its source as it was.
  EXPECT_EQ(p, before);
  ASSERT_EQ(moved.subpaths.size(), 2u);
  EXPECT_EQ(moved.fill_rule, FillRule::EvenOdd);
  EXPECT_TRUE(moved.inverted);
  for (std::size_t s = 0; s < p.subpaths.size(); ++s) {
    EXPECT_EQ(moved.subpaths[s].closed, p.subpaths[s].closed);
    EXPECT_EQ(moved.subpaths[s].op, p.subpaths[s].op);
    ASSERT_EQ(moved.subpaths[s].knots.size(), p.subpaths[s].knots.size());
    for (std::size_t k = 0; k < p.subpaths[s].knots.size(); ++k) {
      const Knot& a = p.subpaths[s].knots[k];
      const Knot& b = moved.subpaths[s].knots[k];
      // Handles are absolute positions, not offsets from the anchor, so a translation moves all
      // three points. Exact comparison works because these small whole numbers have no rounding.
      EXPECT_EQ(b.anchor, (Point{a.anchor.x + 10, a.anchor.y}));
      EXPECT_EQ(b.in_ctrl, (Point{a.in_ctrl.x + 10, a.in_ctrl.y}));
      EXPECT_EQ(b.out_ctrl, (Point{a.out_ctrl.x + 10, a.out_ctrl.y}));
      EXPECT_EQ(b.smooth, a.smooth);
    }
  }
  // m0·x + m2·y + m4 and m1·x + m3·y + m5.
  Path one{{Subpath{false, {Knot::corner({2, 3})}}}};
  // The result is (16, 22). Six different coefficients expose a mix-up: swapping m1 and m2 would
  // give x = 2 + 6 + 5 = 13.
  EXPECT_EQ(one.transform({{1, 2, 3, 4, 5, 6}}).subpaths[0].knots[0].anchor, (Point{2 + 9 + 5, 4 + 12 + 6}));
}

TEST(Path, EqualityComparesEveryFieldAsNumbers) {
  const Path base{{chain(3, false)}};
  // Each copy departs from base in a single field, so a field left out of the comparison fails on
  // its own.
  Path smooth = base, op = base, rule = base, inverted = base, signed_zero = base, nan = base;
  smooth.subpaths[0].knots[1].smooth = true;
  op.subpaths[0].op = PathOp::Subtract;
  rule.fill_rule = FillRule::EvenOdd;
  inverted.inverted = true;
  for (const Path* p : {&smooth, &op, &rule, &inverted}) EXPECT_NE(*p, base);

  // The base value is +0.0, which equals -0.0 although the bits differ, so a bytewise comparison
  // would fail here.
  signed_zero.subpaths[0].knots[0].anchor.x = -0.0;
  EXPECT_EQ(signed_zero, base);
  nan.subpaths[0].knots[2].out_ctrl.y = QUIET_NAN;
  // The same object stands on both sides, so equality may not take a shortcut on matching
  // addresses.
  EXPECT_NE(nan, nan);
}

TEST(PathJson, ReadsDefaultsAndBothRecordForms) {
  auto empty = json::read_text<Path>(R"({"subpaths": []})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Path{});

  // An unknown key is skipped, a unit variant may be a map to null, and points and records may be
  // objects with keys in any order or positional arrays.
  auto p = json::read_text<Path>(R"({"comment": 1, "fill_rule": {"EvenOdd": null}, "subpaths": [
      {"knots": [{"anchor": {"x": 1, "y": 2}, "in_ctrl": [0, 2], "out_ctrl": {"y": 2, "x": 2.5}}],
       "closed": true},
      [false, [[[0, 0], [0, 0], [0, 0], true]], "Join"]]})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->fill_rule, FillRule::EvenOdd);
  EXPECT_FALSE(p->inverted);
  ASSERT_EQ(p->subpaths.size(), 2u);
  // The first subpath omits op and its knot omits smooth; they read as Combine and false.
  EXPECT_EQ(p->subpaths[0].op, PathOp::Combine);
  EXPECT_EQ(p->subpaths[0].knots[0], (Knot{{1, 2}, {0, 2}, {2.5, 2}, false}));
  EXPECT_EQ(p->subpaths[1], (Subpath{false, {{{0, 0}, {0, 0}, {0, 0}, true}}, PathOp::Join}));

  auto arr = json::read_text<Path>(R"([[], "EvenOdd", true])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (Path{{}, FillRule::EvenOdd, true}));
}

TEST(PathJson, ReadingErrors) {
  // This is a complete knot. The smooth row cuts off its closing brace and appends one more field.
  const std::string k = R"({"anchor": [0, 0], "in_ctrl": [0, 0], "out_ctrl": [0, 0]})";
  struct Case {
    std::string text;
    const char* expect;
  };
  // Keys with defaults may be absent from an object, but a short array is an error even then: []
  // is refused although only subpaths is required by name.
  const Case cases[] = {
      {R"({})", "missing field `subpaths`"},
      {R"({"subpaths": [{"knots": []}]})", "missing field `closed`"},
      {R"({"subpaths": [{"closed": true}]})", "missing field `knots`"},
      {R"({"subpaths": [{"closed": true, "knots": [{"in_ctrl": [0, 0], "out_ctrl": [0, 0]}]}]})",
       "missing field `anchor`"},
      {R"({"subpaths": [{"closed": true, "knots": [{"anchor": [0, 0], "out_ctrl": [0, 0]}]}]})",
       "missing field `in_ctrl`"},
      {R"({"subpaths": [{"closed": true, "knots": [{"anchor": [0, 0], "in_ctrl": [0, 0]}]}]})",
       "missing field `out_ctrl`"},
      {R"({"subpaths": [], "subpaths": []})", "duplicate field `subpaths`"},
      {R"({"subpaths": [{"closed": true, "knots": [], "op": "combine"}]})",
       "unknown variant `combine`, expected one of `Combine`, `Subtract`, `Intersect`, `Exclude`, `Join`"},
      {R"({"subpaths": [], "fill_rule": "Winding"})",
       "unknown variant `Winding`, expected `NonZero` or `EvenOdd`"},
      {R"({"subpaths": [], "fill_rule": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"subpaths": [], "inverted": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"subpaths": [{"closed": 1, "knots": []}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"subpaths": [{"closed": true, "knots": [)" + k.substr(0, k.size() - 1) +
           R"(, "smooth": "yes"}]}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"([])", "invalid length 0, expected struct Path with 3 elements"},
      {R"([[], "NonZero", false, 1])", "invalid length 4, expected fewer elements in array"},
      {R"([[[true]]])", "invalid length 1, expected struct Subpath with 3 elements"},
      {R"([[[true, [[[0, 0], [1, 1]]]]]])", "invalid length 2, expected struct Knot with 4 elements"},
      {R"("path")", "invalid type: string \"path\", expected struct Path"},
      {R"({"subpaths": [5]})", "invalid type: integer `5`, expected struct Subpath"},
      {R"({"subpaths": [{"closed": true, "knots": [null]}]})", "invalid type: null, expected struct Knot"},
      {R"({"subpaths": [{"closed": true, "knots": [[[0, "a"], [0, 0], [0, 0]]]}]})",
       "invalid type: string \"a\", expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expect) << c.text;
}

TEST(PathJson, WritesEveryKeyInOrderAndReadsBack) {
  Path p{{Subpath{true, {{{1, 2.5}, {0, 2}, {-0.125, 1e30}, true}}, PathOp::Intersect}},
         FillRule::EvenOdd,
         false};
  // Defaults are written out too, whole numbers keep a decimal point, and points are written as
  // objects even though arrays can be read.
  EXPECT_EQ(json::text_of(p),
            R"({"subpaths":[{"closed":true,"knots":[{"anchor":{"x":1.0,"y":2.5},"in_ctrl":{"x":0.0,"y":2.0},)"
            R"("out_ctrl":{"x":-0.125,"y":1e30},"smooth":true}],"op":"Intersect"}],"fill_rule":"EvenOdd",)"
            R"("inverted":false})");
  EXPECT_EQ(json::text_of(Path{}), R"({"subpaths":[],"fill_rule":"NonZero","inverted":false})");

  Path many{{chain(3, true), chain(0, false), chain(2, false)}, FillRule::NonZero, true};
  many.subpaths[2].op = PathOp::Join;
  // Neither 0.1 nor 1/3 is exact in binary, so the text needs enough digits to give back the same
  // doubles.
  many.subpaths[0].knots[1].in_ctrl = {0.1, 1.0 / 3.0};
  auto back = json::read_text<Path>(json::text_of(many));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, many);

  // JSON has no NaN. Writing does not fail but puts null in its place, which is why a separate
  // walk looks for such values.
  Path bad{{Subpath{false, {{{QUIET_NAN, 0}, {0, 0}, {0, 0}, false}}}}};
  const std::string written = json::text_of(bad);
  EXPECT_NE(written.find(R"("knots":[{"anchor":{"x":null,)"), std::string::npos) << written;
}

TEST(PathJson, WalkNamesTheFirstNonFiniteCoordinate) {
  struct Case {
    std::size_t subpath, knot;
    // A pointer to member lets each row choose which of the knot's three points to damage.
    Point Knot::*point;
    bool y;
    const char* path;
  };
  const Case cases[] = {
      {0, 2, &Knot::anchor, false, "subpaths[0].knots[2].anchor.x"},
      {1, 0, &Knot::in_ctrl, true, "subpaths[1].knots[0].in_ctrl.y"},
      {1, 1, &Knot::out_ctrl, false, "subpaths[1].knots[1].out_ctrl.x"},
  };
  for (const auto& c : cases) {
    Path p{{chain(3, true), chain(2, false)}};
    Point& pt = p.subpaths[c.subpath].knots[c.knot].*c.point;
    (c.y ? pt.y : pt.x) = std::numeric_limits<double>::infinity();
    // A later bad value does not hide the first.
    p.subpaths[1].knots[1].out_ctrl.y = QUIET_NAN;
    // In the last row both coordinates of one point are bad, and x is reported because it is
    // visited before y.
    json::FloatWalk w;
    json::walk(w, p);
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(w.failure_path(), c.path);
  }
  json::FloatWalk ok;
  json::walk(ok, Path{{chain(3, true)}});
  EXPECT_FALSE(ok.failed());
}

}  // namespace
}  // namespace ostrel::doc::vector
