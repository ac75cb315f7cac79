/*
 * Checks the records around vector shapes: strokes, live shapes, vector masks, clipping paths and
 * the shape layer that combines several of them. Each JSON record is read in its accepted forms,
 * refused with an exact message, written, read back and walked for non-finite floats. Strokes also
 * go through validation, which reports one message or nothing. The layer tests follow shared
 * ownership: copies share cache tiles and raw bytes, and a write to one copy must not reach the
 * other.
 */
#include "ostrel/doc/vector/shape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ostrel/doc/vector/json.hpp"

namespace ostrel::doc::vector {
namespace {

namespace json = base::json;
using color::Color;
using color::ColorMode;
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// T selects the reader under test. Success yields "ok", which equals none of the expected
// messages, so a text that is wrongly accepted fails its row.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read_text<T>(text);
  if (r) return "ok";
  // Errors found while parsing the text carry its position.
  const std::string& m = r.error().message();
  // A message without a position is kept whole, since substr accepts the npos that find then
  // returns.
  return m.substr(0, m.find(" at line "));
}

struct ErrorCase {
  const char* text;
  const char* expect;
};

// A closed subpath of four knots, indexed 0 to 3, around a 10 by 10 square.
Path square() {
  Subpath s{true, {}, PathOp::Combine};
  for (auto p : {Point{0, 0}, Point{10, 0}, Point{10, 10}, Point{0, 10}}) s.knots.push_back(Knot::corner(p));
  return Path{{s}};
}

TEST(ShapeStrokeJson, AbsentKeysTakeTheDefaultStroke) {
  // The literal values are checked first, because def then serves as the expected result for texts
  // that leave keys out.
  const ShapeStroke def;
  EXPECT_EQ(def.width, 3.0f);
  // The default paint is opaque black; alpha is held apart from the four values in c.
  EXPECT_EQ(def.paint, Fill(Color{ColorMode::Rgb, {0, 0, 0, 0}, 1}));
  EXPECT_EQ(def.opacity, 1.0f);
  EXPECT_EQ(def.align, StrokeAlign::Center);
  EXPECT_EQ(def.cap, LineCap::Butt);
  EXPECT_EQ(def.join, LineJoin::Miter);
  EXPECT_EQ(def.miter_limit, 100.0f);
  EXPECT_TRUE(def.dashes.empty());
  EXPECT_EQ(def.dash_offset, 0.0f);

  ShapeStroke width5 = def, width2 = def, round = def;
  width5.width = 5;
  width2.width = 2;
  round.cap = LineCap::Round;
  struct Case {
    const char* text;
    ShapeStroke want;
  };
  // An array may stop early and the rest keeps its defaults, so [2] sets only the width, the first
  // field, and [] equals {}. The last row spells a unit variant as a map to null.
  const Case cases[] = {
      {"{}", def},
      {"[]", def},
      {R"({"width": 5})", width5},
      {"[2]", width2},
      {R"({"cap": {"Round": null}})", round},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<ShapeStroke>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // All nine fields in positional order, each with a value other than its default, so a swapped or
  // skipped element cannot go unnoticed.
  auto full = json::read_text<ShapeStroke>(
      R"([1, {"Solid": {"mode": "Rgb", "c": [1, 1, 1, 0], "alpha": 1}}, 0.5, "Inside", "Square", "Bevel", 4, [1, 2], 0.5])");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(*full, (ShapeStroke{1,
                                Fill(Color{ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                                0.5f,
                                StrokeAlign::Inside,
                                LineCap::Square,
                                LineJoin::Bevel,
                                4,
                                {1, 2},
                                0.5f}));
}

TEST(ShapeStrokeJson, ReadingErrors) {
  // Too few elements are fine for a stroke, but a tenth is refused. Variants must match their
  // payload: Round takes none, while Solid needs one and cannot be a bare string.
  const ErrorCase cases[] = {
      {R"({"align": "center"})", "unknown variant `center`, expected one of `Inside`, `Center`, `Outside`"},
      {R"({"join": "Mitre"})", "unknown variant `Mitre`, expected one of `Miter`, `Round`, `Bevel`"},
      {R"({"cap": {"Round": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"width": "3"})", "invalid type: string \"3\", expected f32"},
      {R"({"dashes": [1, null]})", "invalid type: null, expected f32"},
      {R"({"paint": "Solid"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"width": 1, "width": 2})", "duplicate field `width`"},
      {R"([3, {"Solid": {"mode": "Rgb", "c": [0, 0, 0, 0], "alpha": 1}}, 1, "Center", "Butt", "Miter", 100, [], 0, 1])",
       "invalid length 10, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct ShapeStroke"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ShapeStroke>(c.text), c.expect) << c.text;
}

TEST(LiveShapeJson, ReadsEveryVariantByNameIndexOrArray) {
  struct Case {
    const char* text;
    LiveShape want;
  };
  // The tag may be a name or an index, and in an array it comes first. The first row puts radii
  // before kind, so fields met before the tag must not be lost. Sides may be as low as 2 or as
  // high as 4294967295, the largest u32; reading checks the type, not whether the polygon is
  // sensible.
  const Case cases[] = {
      {R"({"radii": [1, 2, 3, 4], "kind": "rect", "rect": [0, 0, 10, 20]})",
       LiveRect{{0, 0, 10, 20}, {1, 2, 3, 4}}},
      {R"({"kind": 1, "rect": [1, 2, 3, 4], "note": true})", LiveEllipse{{1, 2, 3, 4}}},
      {R"({"kind": "polygon", "rect": [0, 0, 10, 10], "sides": 2, "star_ratio": 1})",
       LivePolygon{{0, 0, 10, 10}, 2, 1}},
      {R"({"kind": "polygon", "rect": [0, 0, 10, 10], "sides": 4294967295, "star_ratio": 0.5})",
       LivePolygon{{0, 0, 10, 10}, 4294967295u, 0.5}},
      {R"(["line", [0, 1], [2, 3], 4.5])", LiveLine{{0, 1}, {2, 3}, 4.5}},
      {R"([0, [0, 0, 1, 1], [0, 0, 0, 0]])", LiveRect{{0, 0, 1, 1}, {0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<LiveShape>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(LiveShapeJson, ReadingErrors) {
  // Names are case-sensitive and indices stop at 3. Sides must be written as an integer, so 5.0 is
  // refused, as is 4294967296, one past the u32 range. Lengths in array errors leave out the tag:
  // a rect with only its rectangle counts as 1 of 2. An empty array has no tag at all and so
  // reports a missing kind.
  const ErrorCase cases[] = {
      {R"({"kind": "rect", "rect": [0, 0, 10, 10]})", "missing field `radii`"},
      {R"({"rect": [0, 0, 10, 10], "radii": [0, 0, 0, 0]})", "missing field `kind`"},
      {R"({"kind": "circle"})",
       "unknown variant `circle`, expected one of `rect`, `ellipse`, `polygon`, `line`"},
      {R"({"kind": "Rect", "rect": [0, 0, 1, 1], "radii": [0, 0, 0, 0]})",
       "unknown variant `Rect`, expected one of `rect`, `ellipse`, `polygon`, `line`"},
      {R"({"kind": 4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"kind": "polygon", "rect": [0, 0, 10, 10], "sides": -3, "star_ratio": 1})",
       "invalid value: integer `-3`, expected u32"},
      {R"({"kind": "polygon", "rect": [0, 0, 10, 10], "sides": 5.0, "star_ratio": 1})",
       "invalid type: floating point `5.0`, expected u32"},
      {R"({"kind": "polygon", "rect": [0, 0, 10, 10], "sides": 4294967296, "star_ratio": 1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind": "ellipse", "rect": [0, 0, 10]})", "invalid length 3, expected an array of length 4"},
      {R"({"kind": "ellipse", "rect": [0, 0, 10, 10, 1]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"kind": "ellipse", "rect": {"x": 0}})", "invalid type: map, expected an array of length 4"},
      {R"({"kind": "line", "from": [0, 0], "to": [1], "weight": 1})",
       "invalid length 1, expected an array of length 2"},
      {R"({"kind": "line", "from": [0, 0], "to": [1, 1], "weight": "2"})",
       "invalid type: string \"2\", expected f64"},
      {R"({"kind": "ellipse", "rect": [0, 0, 1, 1], "rect": [0, 0, 2, 2]})", "duplicate field `rect`"},
      {R"(["rect", [0, 0, 1, 1]])",
       "invalid length 1, expected struct variant LiveShape::Rect with 2 elements"},
      {R"(["ellipse"])", "invalid length 0, expected struct variant LiveShape::Ellipse with 1 elements"},
      {R"(["polygon", [0, 0, 1, 1], 5])",
       "invalid length 2, expected struct variant LiveShape::Polygon with 3 elements"},
      {R"(["line", [0, 0], [1, 1]])",
       "invalid length 2, expected struct variant LiveShape::Line with 3 elements"},
      {R"(["line", [0, 0], [1, 1], 1, 2])", "invalid length 4, expected fewer elements in array"},
      {R"([])", "missing field `kind`"},
      {R"("rect")", "invalid type: string \"rect\", expected internally tagged enum LiveShape"},
      {R"(null)", "invalid type: null, expected internally tagged enum LiveShape"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<LiveShape>(c.text), c.expect) << c.text;
}

TEST(MaskAndClippingJson, EveryKeyIsRequired) {
  // Unlike a stroke, a mask has no defaults when read: an absent key or a short array is an error.
  // Its five array elements are path, enabled, linked, density and feather.
  const ErrorCase masks[] = {
      {R"({"path": {"subpaths": []}, "enabled": true, "linked": false, "density": 1})",
       "missing field `feather`"},
      {R"({"enabled": true, "linked": false, "density": 1, "feather": 0})", "missing field `path`"},
      {R"([{"subpaths": []}, true, false, 1])",
       "invalid length 4, expected struct VectorMask with 5 elements"},
      {R"([{"subpaths": []}, true, false, 1, 0, 0])", "invalid length 6, expected fewer elements in array"},
      {R"({"path": {"subpaths": []}, "enabled": 1, "linked": false, "density": 1, "feather": 0})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(true)", "invalid type: boolean `true`, expected struct VectorMask"},
  };
  for (const auto& c : masks) EXPECT_EQ(read_error<VectorMask>(c.text), c.expect) << c.text;
  const ErrorCase clips[] = {
      {R"({"name": "Path 1"})", "missing field `flatness`"},
      {R"(["Path 1"])", "invalid length 1, expected struct ClippingPath with 2 elements"},
      {R"({"name": 1, "flatness": 0})", "invalid type: integer `1`, expected a string"},
      {R"("Path 1")", "invalid type: string \"Path 1\", expected struct ClippingPath"},
  };
  for (const auto& c : clips) EXPECT_EQ(read_error<ClippingPath>(c.text), c.expect) << c.text;

  // The nested path still follows its own rules, so its absent fill rule reads as NonZero although
  // the mask around it allows no gaps.
  auto mask = json::read_text<VectorMask>(R"([{"subpaths": [], "inverted": true}, false, true, 0.5, 2])");
  ASSERT_TRUE(mask);
  EXPECT_EQ(*mask, (VectorMask{Path{{}, FillRule::NonZero, true}, false, true, 0.5f, 2}));
  // Keys may come in any order, and an unknown one is skipped whatever its value.
  auto clip = json::read_text<ClippingPath>(R"({"flatness": 2, "name": "Path 1", "extra": []})");
  ASSERT_TRUE(clip);
  EXPECT_EQ(*clip, (ClippingPath{"Path 1", 2}));
}

TEST(ShapeRecordsJson, WriteAllKeysInOrderAndReadBack) {
  EXPECT_EQ(
      json::text_of(ShapeStroke{}),
      R"({"width":3.0,"paint":{"Solid":{"mode":"Rgb","c":[0.0,0.0,0.0,0.0],"alpha":1.0}},"opacity":1.0,)"
      R"("align":"Center","cap":"Butt","join":"Miter","miter_limit":100.0,"dashes":[],"dash_offset":0.0})");
  // The tag is written first, next to the fields and in lower case, with no wrapper object around
  // the variant.
  EXPECT_EQ(json::text_of(LiveShape(LivePolygon{{0, 0, 10, 10}, 5, 0.5})),
            R"({"kind":"polygon","rect":[0.0,0.0,10.0,10.0],"sides":5,"star_ratio":0.5})");
  EXPECT_EQ(json::text_of(LiveShape(LiveLine{{0, 1}, {2, 3}, 4})),
            R"({"kind":"line","from":[0.0,1.0],"to":[2.0,3.0],"weight":4.0})");
  // The float is printed with the digits a float needs. Widened to double first, 0.2f would come
  // out as 0.20000000298023224.
  EXPECT_EQ(json::text_of(ClippingPath{"Path 1", 0.2f}), R"({"name":"Path 1","flatness":0.2})");

  GradientFill g;
  g.stops = {{0.25f, Color{ColorMode::Lab, {0.5f, 0.5f, 0.5f, 0}, 1}}};
  // Values such as 0.1f, 0.3f and -0.7f are not exact in binary, so equality after reading back
  // holds only if the text identifies the very same float.
  const ShapeStroke stroke{0.1f, Fill(g),      0.3f, StrokeAlign::Outside, LineCap::Round, LineJoin::Round,
                           7,    {0.1f, 2, 3}, -0.7f};
  auto s = json::read_text<ShapeStroke>(json::text_of(stroke));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, stroke);

  // Covers all four variants with awkward numbers: a tiny and a huge exponent, a third, negatives
  // and the largest u32.
  const LiveShape lives[] = {LiveRect{{1.5, 2, 3, 4}, {0.1, 0, 1e-7, 2}},
                             LiveEllipse{{-1, -2, 3.25, 1.0 / 3}},
                             LivePolygon{{0, 0, 1, 1}, 4294967295u, 0.1}, LiveLine{{0, 0}, {1e20, -3}, 0.5}};
  for (const auto& l : lives) {
    // The indented layout must read back like the compact one.
    auto r = json::read_text<LiveShape>(json::text_of(l, json::Layout::Pretty));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, l) << debug_string(l);
  }

  const VectorMask mask{square(), false, true, 0.25f, 12.5f};
  auto m = json::read_text<VectorMask>(json::text_of(mask));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, mask);
  // The quotes inside the name must be escaped on writing and restored on reading.
  auto c = json::read_text<ClippingPath>(json::text_of(ClippingPath{"Pfad \"1\"", 0.2f}));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (ClippingPath{"Pfad \"1\"", 0.2f}));
}

TEST(ShapeRecordsJson, WalkNamesTheFirstNonFiniteFloat) {
  // Each call uses a new walker, so a failure found in one value cannot carry over to the next.
  auto walk_of = [](const auto& x) {
    json::FloatWalk w;
    json::walk(w, x);
    return w.failed() ? w.failure_path() : std::string("ok");
  };
  ShapeStroke stroke;
  stroke.dashes = {1, 2, 3};
  EXPECT_EQ(walk_of(stroke), "ok");
  struct StrokeCase {
    // A function per row lets a case reach into nested values, such as one channel of the paint's
    // colour.
    std::function<void(ShapeStroke&)> spoil;
    const char* path;
  };
  const StrokeCase strokes[] = {
      {[](ShapeStroke& s) { s.width = QUIET_NAN; }, "width"},
      {[](ShapeStroke& s) { std::get<Color>(s.paint.variant()).c[0] = QUIET_NAN; }, "paint.Solid.c[0]"},
      {[](ShapeStroke& s) { s.dashes[1] = INFINITY; }, "dashes[1]"},
      {[](ShapeStroke& s) { s.dash_offset = QUIET_NAN; }, "dash_offset"},
      // Writer order: the paint comes before the dashes.
      {[](ShapeStroke& s) {
         // The dash is spoiled before the paint, yet the paint is reported: the walk's order
         // decides, not the order of the assignments.
         s.dashes[0] = QUIET_NAN, s.paint = Fill(PatternFill{"x", QUIET_NAN});
       },
       "paint.Pattern.scale"},
  };
  for (const auto& c : strokes) {
    // Working on a copy keeps one row's damage out of the next.
    ShapeStroke s = stroke;
    c.spoil(s);
    EXPECT_EQ(walk_of(s), c.path);
  }

  const double inf = std::numeric_limits<double>::infinity();
  // A live shape's path starts at the field and names no variant, whereas a paint's path does, as
  // in paint.Solid.c[0]. This mirrors the JSON, where kind sits beside the fields.
  EXPECT_EQ(walk_of(LiveShape(LiveRect{{0, 0, 1, 1}, {0, 0, inf, 0}})), "radii[2]");
  EXPECT_EQ(walk_of(LiveShape(LiveEllipse{{0, std::nan(""), 1, 1}})), "rect[1]");
  EXPECT_EQ(walk_of(LiveShape(LivePolygon{{0, 0, 1, 1}, 5, std::nan("")})), "star_ratio");
  EXPECT_EQ(walk_of(LiveShape(LiveLine{{0, -inf}, {0, 0}, 1})), "from[1]");
  EXPECT_EQ(walk_of(LiveShape(LiveLine{{0, 0}, {0, 0}, 1})), "ok");

  // The remaining mask fields keep their finite defaults, so the one spoiled handle is all there
  // is to find.
  VectorMask mask{square()};
  mask.path.subpaths[0].knots[3].out_ctrl.y = std::nan("");
  EXPECT_EQ(walk_of(mask), "path.subpaths[0].knots[3].out_ctrl.y");
  EXPECT_EQ(walk_of(VectorMask{square(), true, true, 1, QUIET_NAN}), "feather");
  EXPECT_EQ(walk_of(ClippingPath{"p", INFINITY}), "flatness");
}

TEST(ShapeStroke, ValidateReportsTheFirstFailingCheck) {
  // Messages are compared in full and quote their limits, so changing a limit means changing its
  // text here as well.
  const char* width = "stroke width must be finite and between 0 and 1000000 px";
  const char* opacity = "stroke opacity must be between 0 and 100%";
  const char* miter = "miter limit must be between 1 and 500";
  const char* offset = "dash offset must be finite and within ±1000000 widths";
  const char* pattern = "dash pattern must contain at most 32 finite lengths between 0 and 10000 widths";
  const char* total = "dash pattern total must be at least 0.01 widths";
  struct Case {
    std::function<void(ShapeStroke&)> change;
    const char* expect;  // nullptr: valid
  };
  // Limits are inclusive: widths 0 and 1000000 pass. Just above, 1000000.1f is stored as
  // 1000000.125 and fails. NaN must fail too, which a test written only as "below minimum or above
  // maximum" would let through, since both comparisons are false.
  const Case cases[] = {
      {[](ShapeStroke&) {}, nullptr},
      {[](ShapeStroke& s) { s.width = 0; }, nullptr},
      {[](ShapeStroke& s) { s.width = 1000000; }, nullptr},
      {[](ShapeStroke& s) { s.width = -1; }, width},
      {[](ShapeStroke& s) { s.width = QUIET_NAN; }, width},
      {[](ShapeStroke& s) { s.width = 1000000.1f; }, width},
      {[](ShapeStroke& s) { s.opacity = 1.5f; }, opacity},
      {[](ShapeStroke& s) { s.opacity = QUIET_NAN; }, opacity},
      {[](ShapeStroke& s) { s.opacity = -0.0f; }, nullptr},
      {[](ShapeStroke& s) { s.miter_limit = 0.5f; }, miter},
      {[](ShapeStroke& s) { s.miter_limit = 500.5f; }, miter},
      {[](ShapeStroke& s) { s.miter_limit = 1; }, nullptr},
      {[](ShapeStroke& s) { s.dash_offset = 2000000; }, offset},
      {[](ShapeStroke& s) { s.dash_offset = -1000000; }, nullptr},
      {[](ShapeStroke& s) { s.dash_offset = -INFINITY; }, offset},
      {[](ShapeStroke& s) { s.dashes.assign(33, 1.0f); }, pattern},
      {[](ShapeStroke& s) { s.dashes.assign(32, 1.0f); }, nullptr},
      {[](ShapeStroke& s) {
         // These lengths add up to 0, which is also too short a total, but the check on single
         // lengths is reported first.
         s.dashes = {1, -1};
       },
       pattern},
      {[](ShapeStroke& s) {
         s.dashes = {1, QUIET_NAN};
       },
       pattern},
      {[](ShapeStroke& s) { s.dashes = {10000.001f}; }, pattern},
      {[](ShapeStroke& s) {
         // Negative zero is not less than zero, so it counts as a valid length, and 10000 itself
         // is still allowed.
         s.dashes = {-0.0f, 10000};
       },
       nullptr},
      {[](ShapeStroke& s) {
         // Each length is valid by itself; only their sum of 0.008 falls short of 0.01.
         s.dashes = {0.004f, 0.004f};
       },
       total},
      {[](ShapeStroke& s) {
         // A list of zeros is refused although an empty list is valid, as the unchanged default
         // stroke in the first row shows.
         s.dashes = {0, 0};
       },
       total},
      {[](ShapeStroke& s) {
         // The limit itself passes. As a double, 0.01f is about 0.0099999998, slightly less than
         // 0.01, so comparing a double sum with a double limit would refuse this row.
         s.dashes = {0, 0.01f};
       },
       nullptr},
      // Checked in order: the first failure wins.
      {[](ShapeStroke& s) { s.width = -1, s.opacity = 2, s.miter_limit = 0; }, width},
      {[](ShapeStroke& s) { s.opacity = 2, s.miter_limit = 0; }, opacity},
      {[](ShapeStroke& s) { s.miter_limit = 0, s.dash_offset = QUIET_NAN; }, miter},
      {[](ShapeStroke& s) { s.dashes = {}, s.dash_offset = 2000000; }, offset},
      {[](ShapeStroke& s) { s.dashes = {0.001f}, s.dash_offset = 2000000; }, offset},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Every row starts from a new default stroke, so changes do not add up from row to row.
    ShapeStroke s;
    cases[i].change(s);
    const auto got = s.validate();
    // The null marker needs its own branch, because a std::string must not be built from a null
    // pointer.
    if (cases[i].expect) {
      EXPECT_EQ(got, std::optional<std::string>(cases[i].expect)) << "case " << i;
    } else {
      EXPECT_EQ(got, std::nullopt) << "case " << i;
    }
  }
}

TEST(ShapeRecords, EqualityComparesFloatsAsNumbers) {
  ShapeStroke a, b;
  a.dashes = {1, 2};
  // The first two lengths agree, so the difference lies only in the list's size.
  b.dashes = {1, 2, 0};
  EXPECT_NE(a, b);
  b.dashes = {1, -0.0f + 2};
  EXPECT_EQ(a, b);
  a.width = QUIET_NAN;
  // A copy of a stroke holding NaN is not equal to its source, as NaN differs from itself.
  EXPECT_NE(a, ShapeStroke(a));
  // The rectangles are the same; the variant alone makes these shapes differ.
  EXPECT_NE(LiveShape(LiveRect{{0, 0, 1, 1}, {}}), LiveShape(LiveEllipse{{0, 0, 1, 1}}));
  EXPECT_EQ(LiveShape(LiveEllipse{{0, -0.0, 1, 1}}), LiveShape(LiveEllipse{{0, 0, 1, 1}}));
  // Only the linked flag differs between the two masks.
  EXPECT_NE((VectorMask{square(), true, true, 1, 0}), (VectorMask{square(), true, false, 1, 0}));
}

// The bytes are const behind a shared pointer, so several layers can hold one buffer without any
// of them changing it. Moving the by-value argument avoids a second copy.
SharedBytes bytes(std::vector<std::uint8_t> b) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(b));
}

TEST(ShapeLayer, EqualityComparesPsdRawByBytes) {
  ShapeLayer base{square(),     Fill(Color{}),   ShapeStroke{}, LiveShape(LiveEllipse{{0, 0, 10, 10}}),
                  std::nullopt, bytes({1, 2, 3})};
  ShapeLayer shared = base;
  EXPECT_EQ(shared, base);
  ShapeLayer same_bytes = base;
  // The same bytes in a separate allocation must compare equal, which rules out comparing just the
  // pointers.
  same_bytes.psd_raw = bytes({1, 2, 3});
  EXPECT_EQ(same_bytes, base);

  // Six copies with one change each. The byte buffers cover absent, shorter, and equal length with
  // a different last byte.
  std::vector<ShapeLayer> different(6, base);
  different[0].psd_raw = nullptr;
  different[1].psd_raw = bytes({1, 2});
  different[2].psd_raw = bytes({1, 2, 4});
  different[3].fill = std::nullopt;
  different[4].live = std::nullopt;
  // A cache that is present but empty is not the same as no cache.
  different[5].cache = raster::Surface();
  for (std::size_t i = 0; i < different.size(); ++i) {
    // Comparing both ways puts the missing buffer once on the left and once on the right, so
    // neither side may be dereferenced unchecked.
    EXPECT_NE(different[i], base) << i;
    EXPECT_NE(base, different[i]) << i;
  }
  ShapeLayer neither = base, other = base;
  // Two missing buffers count as equal.
  neither.psd_raw = other.psd_raw = nullptr;
  EXPECT_EQ(neither, other);
}

TEST(ShapeLayer, CopySharesCacheTilesAndPsdRawUntilWritten) {
  const color::PixelFormat format{ColorMode::Rgb, color::SampleType::U8, true};
  raster::Surface cache(format);
  const float red[] = {1, 0, 0, 1};
  // A single written pixel creates a single tile, so the first map entry is the one to follow
  // below.
  cache.write_pixel(5, 5, red);
  ShapeLayer original{square(), Fill(Color{}), std::nullopt, std::nullopt, cache, bytes({9, 9})};
  ASSERT_EQ(original.cache->tiles().size(), 1u);
  // Only the address is kept, for comparison. It stays valid while the original's cache holds the
  // tile.
  const raster::Tile* tile = original.cache->tiles().begin()->second.get();

  ShapeLayer copy = original;
  EXPECT_EQ(copy, original);
  // Copying the layer duplicates no pixels: both caches point at the same tile, and the raw bytes
  // are shared likewise.
  EXPECT_EQ(copy.cache->tiles().begin()->second.get(), tile);
  EXPECT_EQ(copy.psd_raw.get(), original.psd_raw.get());

  const float blue[] = {0, 0, 1, 1};
  // Writing through the copy must first give it a tile of its own. Otherwise the original would
  // turn blue as well.
  copy.cache->write_pixel(5, 5, blue);
  float px[4];
  original.cache->read_pixel(5, 5, px);
  // Channels 0 and 2 tell the colours apart: red reads 1 and 0, blue would read 0 and 1. Both
  // extremes survive 8-bit storage exactly, so no tolerance is needed.
  EXPECT_EQ(px[0], 1.0f);
  EXPECT_EQ(px[2], 0.0f);
  // The original keeps its tile at the old address, and it is the writer that moves to a new one.
  EXPECT_EQ(original.cache->tiles().begin()->second.get(), tile);
  EXPECT_NE(copy.cache->tiles().begin()->second.get(), tile);
  EXPECT_NE(copy, original);
}

TEST(ShapeRecords, DebugTextsNameTypesAndVariants) {
  // Debug text uses the capitalised variant name, unlike the lower-case kind in JSON, and prints
  // whole floats with a decimal.
  EXPECT_EQ(debug_string(LiveShape(LivePolygon{{0, 0, 1, 1}, 5, 0.5})),
            "Polygon { rect: [0.0, 0.0, 1.0, 1.0], sides: 5, star_ratio: 0.5 }");
  EXPECT_EQ(ClippingPath({"Path 1", 0}).debug_string(), R"(ClippingPath { name: "Path 1", flatness: 0.0 })");
  const std::string stroke = ShapeStroke{}.debug_string();
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(stroke.rfind("ShapeStroke { width: 3.0, paint: Solid(Color { mode: Rgb", 0), 0u) << stroke;
  // The end is checked separately, leaving the rest of the colour's text between the two parts
  // open.
  EXPECT_NE(stroke.find(
                "align: Center, cap: Butt, join: Miter, miter_limit: 100.0, dashes: [], dash_offset: 0.0 }"),
            std::string::npos)
      << stroke;
  const ShapeLayer layer{Path{},       std::nullopt, std::nullopt, LiveShape(LiveEllipse{}),
                         std::nullopt, bytes({1})};
  // Optional fields print as None or Some(...), and the raw data shows only its size, so a large
  // buffer does not flood a test message.
  EXPECT_EQ(layer.debug_string(),
            "ShapeLayer { path: Path { subpaths: [], fill_rule: NonZero, inverted: false }, fill: None, "
            "stroke: None, "
            "live: Some(Ellipse { rect: [0.0, 0.0, 0.0, 0.0] }), cache: None, psd_raw: Some(1 bytes) }");
}

}  // namespace
}  // namespace ostrel::doc::vector
