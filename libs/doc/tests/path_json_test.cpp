/*
 * Checks reading vector paths from JSON and writing them back. The early tests cover what
 * parse_path refuses, with its exact message, and what it accepts loosely by falling back to a
 * default. The later ones compare the exact text that path_json writes, send paths through that
 * text and back, and try the point and operation-name readers alone.
 */
#include "ostrel/doc/vector/path_json.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ostrel/base/json.hpp"

namespace ostrel::doc::vector {
namespace {

using base::json::Value;

Value text(std::string_view s) {
  return Value::parse(s);
}

// A successful parse returns "ok", so input that should be refused but is accepted shows up as a
// plain text mismatch.
std::string parse_error(std::string_view s) {
  auto r = parse_path(text(s));
  return r ? "ok" : r.error();
}

// Positions count from zero as subpath.knot, so "knot 0.1" is the second knot of the first
// subpath. Subpaths are read in order, which makes a bad op in subpath 0 win over a bad knot in
// subpath 1. A knot given as an array fails on its coordinates; null, a number or an object
// without an anchor fails on the anchor.
TEST(PathParamJson, RefusalsNameTheFirstUnreadablePart) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "path needs `subpaths`"},
      {R"({"subpaths": {}})", "path needs `subpaths`"},
      {R"({"subpaths": [[]]})", "subpath 0 needs `knots`"},
      {R"({"subpaths": [{"knots": [[1]]}]})", "knot 0.0: expected [x, y]"},
      {R"({"subpaths": [{"knots": [[0, 0], [1, "2"]]}]})", "knot 0.1: expected [x, y]"},
      {R"({"subpaths": [{"knots": [{"x": 1, "y": 2}]}]})", "knot 0.0: missing anchor"},
      {R"({"subpaths": [{"knots": [null]}]})", "knot 0.0: missing anchor"},
      {R"({"subpaths": [{"knots": [5]}]})", "knot 0.0: missing anchor"},
      {R"({"subpaths": [{"knots": []}, {"knots": [], "op": "blend"}]})", "subpath 1: unknown op `blend`"},
      // A knot failure is reported before the op of the same subpath.
      {R"({"subpaths": [{"knots": [[1]], "op": "blend"}]})", "knot 0.0: expected [x, y]"},
      {R"({"subpaths": [{"knots": [], "op": "blend"}, {"knots": [[1]]}]})", "subpath 0: unknown op `blend`"},
  };
  for (const auto& [given, message] : cases) EXPECT_EQ(parse_error(given), message) << given;
}

// Values of the wrong type fall back to defaults instead of being refused: "closed": "no" stays
// true, "op": 5 becomes Combine, and 1 does not count as true for smooth or inverted. An op that
// is a string but unknown is still an error.
TEST(PathParamJson, LenientReadings) {
  auto p = parse_path(text(R"({"subpaths": [
      {"knots": [[1, 2, 3], {"anchor": {"x": 1, "y": 2}}, {"anchor": [5, 5], "in": "x", "inCtrl": [1, 1],
                  "out_ctrl": [9, 9], "smooth": true}, {"anchor": [0, 0], "smooth": 1}],
       "op": "XOR", "closed": "no"},
      {"knots": [], "op": 5, "closed": false}],
    "fillRule": "Even_Odd", "inverted": 1})"));
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->subpaths.size(), 2u);
  const Subpath& first = p->subpaths[0];
  EXPECT_EQ(first.op, PathOp::Exclude);
  EXPECT_TRUE(first.closed);
  ASSERT_EQ(first.knots.size(), 4u);
  EXPECT_EQ(first.knots[0], Knot::corner({1, 2}));
  EXPECT_EQ(first.knots[1], Knot::corner({1, 2}));
  // The "in" value is a string and not a point, so the handle comes from "inCtrl". The out handle
  // uses the "out_ctrl" spelling.
  EXPECT_EQ(first.knots[2], (Knot{{5, 5}, {1, 1}, {9, 9}, true}));
  EXPECT_FALSE(first.knots[3].smooth);
  EXPECT_EQ(p->subpaths[1].op, PathOp::Combine);
  EXPECT_FALSE(p->subpaths[1].closed);
  EXPECT_TRUE(p->subpaths[1].knots.empty());
  EXPECT_EQ(p->fill_rule, FillRule::EvenOdd);
  EXPECT_FALSE(p->inverted);
}

// Case, hyphens and underscores do not matter, but a space does. A spelling that is not recognised
// gives NonZero rather than an error.
TEST(PathParamJson, FillRuleSpellings) {
  const std::pair<const char*, FillRule> cases[] = {
      {R"({"subpaths": [], "fillRule": "EVEN-ODD"})", FillRule::EvenOdd},
      {R"({"subpaths": [], "fillRule": "evenOdd"})", FillRule::EvenOdd},
      {R"({"subpaths": [], "fillRule": "even odd"})", FillRule::NonZero},
      {R"({"subpaths": [], "fill_rule": "evenodd"})", FillRule::EvenOdd},
      // A fillRule of the wrong type is NonZero: fill_rule is not consulted then.
      {R"({"subpaths": [], "fillRule": 1, "fill_rule": "evenodd"})", FillRule::NonZero},
      {R"({"subpaths": []})", FillRule::NonZero},
  };
  for (const auto& [given, rule] : cases) {
    auto p = parse_path(text(given));
    ASSERT_TRUE(p) << given;
    EXPECT_EQ(p->fill_rule, rule) << given;
    EXPECT_TRUE(p->subpaths.empty());
  }
}

TEST(PathParamJson, WrittenFormIsFullAndReadsBackToTheSamePath) {
  auto p = parse_path(text(R"({"subpaths": [{"knots": [[0,0],[10,0],[10,10]]}]})"));
  ASSERT_TRUE(p);
  const Value written = path_json(*p);
  // Compared as text, so key order and number format are part of the check. The input gave bare
  // points with no closed or op; the output spells out closed as true, op as combine, and both
  // handles equal to the anchor.
  EXPECT_EQ(written.dump(),
            R"({"fillRule":"nonzero","inverted":false,"subpaths":[{"closed":true,"knots":[)"
            R"({"anchor":[0.0,0.0],"in":[0.0,0.0],"out":[0.0,0.0],"smooth":false},)"
            R"({"anchor":[10.0,0.0],"in":[10.0,0.0],"out":[10.0,0.0],"smooth":false},)"
            R"({"anchor":[10.0,10.0],"in":[10.0,10.0],"out":[10.0,10.0],"smooth":false}],"op":"combine"}]})");
  EXPECT_EQ(parse_path(written), *p);

  // Every operation, both rules, inversion, smooth knots and awkward coordinates survive a round trip
  // through the written text.
  Path q;
  q.fill_rule = FillRule::EvenOdd;
  q.inverted = true;
  const PathOp ops[] = {PathOp::Combine, PathOp::Subtract, PathOp::Intersect, PathOp::Exclude, PathOp::Join};
  for (PathOp op : ops) {
    // The coordinates include a very large value, a fraction with no exact binary form and the
    // smallest positive double. Only the Join subpath is closed, so both closed states are
    // covered.
    q.subpaths.push_back(Subpath{op == PathOp::Join, {Knot{{0.1, -1e300}, {1.0 / 3, 5e-324}, {-0.0, 7}, true},
                                                     Knot::corner({123456.789, 2})},
                                 op});
  }
  const Value out = path_json(q);
  // Goes through the dumped text rather than the value in memory, so the printed numbers must
  // carry enough digits to read back exactly.
  auto back = parse_path(Value::parse(out.dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, q);
  EXPECT_EQ(out["subpaths"][2]["op"], "intersect");
  EXPECT_EQ(out["fillRule"], "evenodd");
}

// JSON has no way to write infinity. Only the affected coordinate becomes null; the other keeps
// its number.
TEST(PathParamJson, NonFiniteCoordinatesAreWrittenAsNull) {
  Path p;
  p.subpaths.push_back(Subpath{true, {Knot::corner({std::numeric_limits<double>::infinity(), 1})}, PathOp::Combine});
  const Value out = path_json(p);
  EXPECT_TRUE(out["subpaths"][0]["knots"][0]["anchor"][0].is_null());
  EXPECT_EQ(out["subpaths"][0]["knots"][0]["anchor"][1], 1.0);
}

// A point needs two real numbers: extra elements or keys are ignored, but numeric strings and null
// are refused. Operation names ignore case and accept some synonyms, such as "ADD" for Combine,
// while "unite" and the empty name give no operation.
TEST(PathParamJson, PointsAndOperationNames) {
  EXPECT_EQ(pt(text("[3, 4, 5]")), (Point{3, 4}));
  EXPECT_EQ(pt(text(R"({"x": 3, "y": -4.5, "z": 1})")), (Point{3, -4.5}));
  for (const char* no : {"[3]", R"({"x": 3})", R"(["3", 4])", "3", "null", R"({"x": 1, "y": null})"}) {
    EXPECT_FALSE(pt(text(no))) << no;
  }
  const std::pair<const char*, std::optional<PathOp>> names[] = {
      {"Union", PathOp::Combine}, {"ADD", PathOp::Combine},   {"minus", PathOp::Subtract},
      {"Xor", PathOp::Exclude},   {"join", PathOp::Join},      {"intersect", PathOp::Intersect},
      {"unite", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& [name, op] : names) EXPECT_EQ(op_from(name), op) << name;
}

}  // namespace
}  // namespace ostrel::doc::vector
