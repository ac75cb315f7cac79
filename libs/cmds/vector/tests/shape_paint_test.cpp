/*
 * Checks the parsers that turn JSON parameters into fills, strokes and live shapes, and the
 * writers that turn fills and strokes back, without a session or document. parse_fill and
 * parse_stroke answer in two layers: the outer result is a refusal with its text or a success, and
 * a success may hold no value, which means no fill or no stroke. That is why the tests dereference
 * twice. The longer tests run a table in which each row pairs an input with the wanted value or
 * message.
 */
#include "shape_paint.hpp"

#include <gtest/gtest.h>

#include "shape_live.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::cmds::vector_cmds {
namespace {

using base::json::Value;
using doc::vector::ShapeStroke;

Value json(std::string_view text) {
  return Value::parse(text);
}

color::Color rgb(float r, float g, float b, float a = 1) {
  return {color::ColorMode::Rgb, {r, g, b, 0}, a};
}

// Text needs six or eight hex digits, the last two of eight being alpha; leading # signs are
// optional and case does not matter. 80 in hex is 128, so it reads as 128 / 255. Arrays take three
// or four entries, are not clamped to 1, and an entry that is no number counts as 0.
TEST(ShapePaint, ColoursFromTextAndArrays) {
  const color::Color orange = rgb(1, 128 / 255.0f, 0);
  struct Case {
    const char* value;
    std::optional<color::Color> want;
  };
  const Case cases[] = {
      {R"("#FF8000")", orange},
      {R"("ff8000")", orange},
      {R"("##ff8000")", orange},
      {R"("#ff800080")", rgb(1, 128 / 255.0f, 0, 128 / 255.0f)},
      {R"([1, 0.5, 0])", rgb(1, 0.5f, 0)},
      {R"([1, 0.5, 0, 0.25])", rgb(1, 0.5f, 0, 0.25f)},
      {R"([255, 0, 0])", rgb(255, 0, 0)},
      {R"([1, "x", 0])", rgb(1, 0, 0)},
      {R"("#fff")", std::nullopt},
      {R"("#ff80000")", std::nullopt},
      {R"("#gg0000")", std::nullopt},
      {R"([1, 0])", std::nullopt},
      {R"(3)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(color(json(c.value)), c.want) << c.value;
}

TEST(ShapePaint, FillsAndTheirRefusals) {
  // Refused values name themselves in compact JSON.
  for (const char* bad : {R"(true)", R"(3)", R"(false)", R"("red")", R"("#fff")", R"({"pattern": 3})", R"({})"}) {
    // true, false and a pattern that is no string are refused, and so is an object with neither
    // gradient nor pattern. null is not refused: it means no fill, as checked below.
    auto f = parse_fill(json(bad));
    ASSERT_FALSE(f) << bad;
    EXPECT_EQ(f.error(), "unrecognised fill " + json(bad).dump()) << bad;
  }
  EXPECT_EQ(parse_fill(Value()).value(), std::nullopt);

  for (const char* spec : {R"({"gradient": {}})", R"({"gradient": 1})"}) {
    // The gradient key alone is enough: with no details, or with a value that is not an object,
    // the gradient runs from black to white.
    const doc::Fill f = **parse_fill(json(spec));
    const doc::GradientFill& g = *f.gradient();
    EXPECT_EQ(g.stops, (color::GradientStops{{0.0f, rgb(0, 0, 0)}, {1.0f, rgb(1, 1, 1)}})) << spec;
    EXPECT_EQ(g.angle, 90);
    EXPECT_EQ(g.scale, 1);
    EXPECT_EQ(g.style, doc::GradientStyle::Linear);
    EXPECT_FALSE(g.reverse);
  }
  EXPECT_TRUE((**parse_fill(json(R"({"gradient": {"stops": []}})"))).gradient()->stops.empty());
  // Bad stops are dropped one by one without refusing the fill: the second has no numeric position
  // and the third no colour, so one is left.
  const doc::Fill kept = **parse_fill(json(R"({"gradient": {"stops": [[0, "#ff0000"], ["x", "#ffffff"], [1]]}})"));
  EXPECT_EQ(kept.gradient()->stops, (color::GradientStops{{0.0f, rgb(1, 0, 0)}}));
  // "gradient" wins over "pattern".
  EXPECT_TRUE((**parse_fill(json(R"({"gradient": {}, "pattern": "Checkerboard"})"))).gradient());
}

// Compares the fills and not the JSON, as the text may change on the way: a scale of 50 is written
// as 50.0.
TEST(ShapePaint, WrittenFillsReadBack) {
  for (const char* spec : {R"("#ff800080")", R"("#336699")",
                           R"({"pattern": "Checkerboard", "scale": 50})",
                           R"({"gradient": {"stops": [[0, "#ff0000"], [0.25, "#00ff0080"]], "angle": 30,
                                "scale": 150, "style": "diamond", "reverse": true}})"}) {
    const doc::Fill first = **parse_fill(json(spec));
    const Value written = fill_json(first);
    EXPECT_EQ(**parse_fill(written), first) << written.dump();
  }
  EXPECT_EQ(fill_json(**parse_fill(json(R"({"pattern": "Checkerboard", "scale": 50})"))),
            json(R"({"pattern": "Checkerboard", "scale": 50.0})"));
  // 0.5 * 255 = 127.5 rounds up to 128, which is 80 in hex, and an opaque colour is written
  // without alpha digits.
  EXPECT_EQ(fill_json(doc::Fill(rgb(1, 0.5f, 0))), "#ff8000");
}

TEST(ShapePaint, StrokeRefusals) {
  struct Case {
    const char* value;
    const char* message;
  };
  // Names are case-sensitive, so Center is unknown although center is the default. Dash lengths
  // are counted in widths, and a pattern whose total is 0 would never advance along the path.
  const Case cases[] = {
      {R"(true)", "stroke must be an object or null"},
      {R"(3)", "stroke must be an object or null"},
      {R"({"width": -1})", "`width` must be a finite number between 0 and 1000000"},
      {R"({"opacity": 150})", "`opacity` must be a finite number between 0 and 100"},
      {R"({"miterLimit": 0.5})", "`miterLimit` must be a finite number between 1 and 500"},
      {R"({"dashOffset": "x"})", "`dashOffset` must be a finite number between -1000000 and 1000000"},
      {R"({"align": 1})", "`align` must be a string"},
      {R"({"align": "Center"})", "unknown align `Center`"},
      {R"({"cap": "flat"})", "unknown cap `flat`"},
      {R"({"join": "mitre"})", "unknown join `mitre`"},
      {R"({"color": null})", "stroke colour cannot be null"},
      {R"({"fill": 5})", "unrecognised fill 5"},
      {R"({"dashes": [0, 0]})", "dash pattern total must be at least 0.01 widths"},
      {R"({"dashes": [-1]})", "dash lengths must be finite numbers between 0 and 10000 widths"},
      {R"({"dashes": "2,1"})", "`dashes` must be an array (multiples of the width)"},
      // The range checks come before anything else is read.
      {R"({"align": "x", "width": -1})", "`width` must be a finite number between 0 and 1000000"},
  };
  for (const Case& c : cases) {
    auto s = parse_stroke(json(c.value), std::nullopt, rgb(0, 0, 0));
    ASSERT_FALSE(s) << c.value;
    EXPECT_EQ(s.error(), c.message) << c.value;
  }
  Value many = Value::array();
  for (int i = 0; i < 33; ++i) many.push_back(1);
  EXPECT_EQ(parse_stroke(Value{{"dashes", many}}, std::nullopt, rgb(0, 0, 0)).error(),
            "`dashes` must be an array (multiples of the width)");
}

// With no earlier stroke, missing keys take defaults and the paint is the foreground colour passed
// in. With one, they keep its values and the foreground is not used: wider stays red and dashed
// when just its width is given.
TEST(ShapePaint, StrokesChangeOnlyTheKeysGiven) {
  const color::Color fg = rgb(0.2f, 0.4f, 0.6f);
  const ShapeStroke fresh = **parse_stroke(Value::object(), std::nullopt, fg);
  ShapeStroke want;
  want.paint = doc::Fill(fg);
  EXPECT_EQ(fresh, want);  // 3 px, foreground, 100 %, center, butt, miter, limit 100, no dashes
  EXPECT_EQ(fresh.miter_limit, 100);

  ShapeStroke red = **parse_stroke(json(R"({"color": "#ff0000", "dashes": [2, 1], "align": "centre"})"), std::nullopt, fg);
  EXPECT_EQ(red.dashes, (std::vector<float>{2, 1}));
  const ShapeStroke wider = **parse_stroke(json(R"({"width": 5})"), red, fg);
  EXPECT_EQ(wider.width, 5);
  EXPECT_EQ(*wider.paint.solid(), rgb(1, 0, 0));
  EXPECT_EQ(wider.dashes, red.dashes);
  EXPECT_FALSE(**parse_stroke(json(R"({"dashes": null})"), red, fg) == red);
  EXPECT_TRUE((**parse_stroke(json(R"({"dashes": null})"), red, fg)).dashes.empty());
  // false removes the stroke: the call succeeds and holds nothing. As a fill the same value is
  // refused.
  EXPECT_EQ(parse_stroke(Value(false), red, fg).value(), std::nullopt);

  // "color" wins over "fill"; a pattern can paint a stroke.
  EXPECT_TRUE((**parse_stroke(json(R"({"fill": {"pattern": "Checkerboard"}})"), std::nullopt, fg)).paint.pattern());
  EXPECT_TRUE((**parse_stroke(json(R"({"color": "#00ff00", "fill": {"pattern": "P"}})"), std::nullopt, fg)).paint.solid());

  // The written stroke is accepted back as it stands.
  const Value written = stroke_json(wider);
  // Read back without an earlier stroke, so a width, colour or dash pattern missing from the JSON
  // would fall back to its default and differ.
  EXPECT_EQ(**parse_stroke(written, std::nullopt, fg), wider) << written.dump();
  EXPECT_EQ(written["opacity"], 100.0);
}

TEST(LiveParams, Kinds) {
  using doc::vector::LiveEllipse;
  using doc::vector::LiveLine;
  using doc::vector::LivePolygon;
  using doc::vector::LiveRect;
  using doc::vector::LiveShape;
  const std::array<double, 4> f{0, 0, 100, 100};
  struct Case {
    const char* kind;
    const char* params;
    // Empty for a new shape; otherwise the shape being edited, whose values fill in missing keys
    // if its type fits the kind.
    std::optional<LiveShape> previous;
    std::variant<LiveShape, std::string> want;
  };
  // Out-of-range numbers are brought into range, not refused: 2 sides become 3, 1000 become 100,
  // 7.5 rounds to 8, a star ratio of 0 becomes 0.01 and a line weight of -3 becomes 0. Rounded
  // rectangles without usable radii get 10 at each corner. Star and polygon share a type and
  // differ by the ratio, so turning one into the other sets it to 0.5 or 1. A previous shape of
  // another type lends nothing, so the last row still asks for rect.
  const Case cases[] = {
      {"rect", R"({"rect": [10, 10, 100, 50]})", {}, LiveRect{{10, 10, 100, 50}, {0, 0, 0, 0}}},
      {"rect", R"({"rect": [10, 10, 100, 50], "radii": 8})", {}, LiveRect{{10, 10, 100, 50}, {8, 8, 8, 8}}},
      {"roundedRect", R"({"rect": [0, 0, 100, 100]})", {}, LiveRect{f, {10, 10, 10, 10}}},
      {"roundRect", R"({"rect": [0, 0, 100, 100], "radii": [0, 5, 10, 20]})", {}, LiveRect{f, {0, 5, 10, 20}}},
      {"roundRect", R"({"rect": [0, 0, 100, 100], "radius": 4})", {}, LiveRect{f, {4, 4, 4, 4}}},
      {"roundRect", R"({"rect": [0, 0, 100, 100], "radii": "big"})", {}, LiveRect{f, {10, 10, 10, 10}}},
      {"Rect", R"({"rect": [0, 0, 1, 1]})", {}, std::string("unknown kind `Rect`")},
      {"path", R"({})", {}, std::string("unknown kind `path`")},
      {"ellipse", R"({})", {}, std::string("`rect`: [x, y, w, h] is required")},
      {"ellipse", R"({"rect": [1, 2, 3]})", {}, std::string("`rect`: [x, y, w, h] is required")},
      {"ellipse", R"({"rect": [1, 2, 3]})", LiveEllipse{f}, LiveEllipse{f}},
      {"star", R"({"rect": [0, 0, 100, 100]})", {}, LivePolygon{f, 5, 0.5}},
      {"star", R"({"sides": 7.5})", LivePolygon{f, 5, 0.5}, LivePolygon{f, 8, 0.5}},
      {"star", R"({"sides": 2})", LivePolygon{f, 5, 0.5}, LivePolygon{f, 3, 0.5}},
      {"star", R"({"sides": 1000})", LivePolygon{f, 5, 0.5}, LivePolygon{f, 100, 0.5}},
      {"star", R"({"starRatio": 0})", LivePolygon{f, 5, 0.5}, LivePolygon{f, 5, 0.01}},
      {"polygon", R"({})", LivePolygon{f, 5, 0.4}, LivePolygon{f, 5, 1}},
      {"star", R"({})", LivePolygon{f, 5, 1}, LivePolygon{f, 5, 0.5}},
      {"line", R"({"from": [0, 0]})", {}, std::string("`to`: [x, y] is required")},
      {"line", R"({"to": [1, 1]})", {}, std::string("`from`: [x, y] is required")},
      {"line", R"({"from": [0, 0], "to": [1, 1]})", {}, LiveLine{{0, 0}, {1, 1}, 1}},
      {"line", R"({"from": [0, 0], "to": [1, 1], "weight": -3})", {}, LiveLine{{0, 0}, {1, 1}, 0}},
      {"line", R"({"to": [50, 50]})", LiveLine{{1, 2}, {3, 4}, 6}, LiveLine{{1, 2}, {50, 50}, 6}},
      {"rect", R"({})", LiveLine{{1, 2}, {3, 4}, 6}, std::string("`rect`: [x, y, w, h] is required")},
  };
  for (const Case& c : cases) {
    auto got = live_from_params("shape.edit", c.kind, json(c.params), c.previous);
    if (const auto* message = std::get_if<std::string>(&c.want)) {
      ASSERT_FALSE(got) << c.kind << " " << c.params;
      EXPECT_EQ(got.error().message(), "invalid parameters for `shape.edit`: " + *message);
    } else {
      ASSERT_TRUE(got) << c.kind << " " << c.params << ": " << got.error().message();
      EXPECT_EQ(*got, std::get<LiveShape>(c.want)) << c.kind << " " << c.params;
    }
  }
  // One rounded corner is enough for roundedRect, a ratio of 1 means polygon, and a shape without
  // live parameters is a plain path.
  EXPECT_EQ(kind_word(LiveShape{LiveRect{f, {0, 0, 0, 1}}}), "roundedRect");
  EXPECT_EQ(kind_word(LiveShape{LivePolygon{f, 5, 1}}), "polygon");
  EXPECT_EQ(kind_word(std::nullopt), "path");
}

}  // namespace
}  // namespace ostrel::cmds::vector_cmds
