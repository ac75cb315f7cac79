// Dynamic controls and response curves: reading, both writers, equality and the value at a dab.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/brush/dynamic.hpp"

namespace ostrel::brush {
namespace {

using base::json::parse;
using base::json::Value;

// The parsed text is dereferenced unchecked, so it must be well-formed JSON; only errors of shape
// or range come back in the result.
base::json::Result<Dynamic> read(const char* text) { return base::json::read<Dynamic>(*parse(text)); }

// An input that is wrongly accepted yields the marker text, so it shows up as a mismatch in the
// table of messages instead of a bad access.
std::string error_of(const char* text) {
  auto r = read(text);
  return r ? std::string("(read)") : r.error().message();
}

std::vector<std::pair<float, float>> points(const ResponseCurve& c) {
  std::vector<std::pair<float, float>> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.emplace_back(c.x(i), c.y(i));
  return out;
}

TEST(Dynamic, ReadsObjectsAndArraysWithDefaults) {
  const Dynamic def;
  EXPECT_EQ(*read("{}"), def);
  EXPECT_EQ(*read("[]"), def);
  EXPECT_EQ(def.fadeSteps, 25u);
  EXPECT_TRUE(def.curve.is_identity());

  // The array form is positional: jitter, control, fadeSteps, minimum, curve. Elements left off
  // the end keep their defaults.
  const Dynamic a = *read(R"([0.5, "penPressure"])");
  EXPECT_EQ(a.jitter, 0.5f);
  EXPECT_EQ(a.control, Control::PenPressure);
  EXPECT_EQ(a.fadeSteps, 25u);

  // A control may also be written as a map with one key whose value is null. Unknown keys, two
  // lines down, are skipped whatever they hold.
  EXPECT_EQ(read(R"({"control": {"fade": null}})")->control, Control::Fade);
  EXPECT_EQ(read(R"({"fadeSteps": 0})")->fadeSteps, 0u);
  EXPECT_EQ(read(R"({"extra": [1, 2, 3], "jitter": 0.2})")->jitter, 0.2f);
  EXPECT_EQ(*read(R"({"jitter": 0.1})"), *read("[0.1]"));
}

TEST(Dynamic, RefusesWithTheReadersMessages) {
  // The messages are compared in full, so their wording is part of the contract. A fraction for
  // fadeSteps is a wrong type, while -1 and 4294967296 (one above the largest u32) are wrong
  // values. A sixth array element is refused, unlike an unknown key in an object.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"null", "invalid type: unit value, expected struct Dynamic"},
      {"5", "invalid type: integer `5`, expected struct Dynamic"},
      {R"({"jitter": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"minimum": null})", "invalid type: unit value, expected f32"},
      {R"({"fadeSteps": 2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"fadeSteps": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"fadeSteps": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"([0, "off", 25, 0, [], 1])", "invalid length 6, expected fewer elements in array"},
      {R"([0, null])", "invalid type: unit value, expected string or map"},
      {R"({"control": 3})", "invalid type: integer `3`, expected string or map"},
      {R"({"control": {}})", "invalid value: map, expected map with a single key"},
      {R"({"control": {"fade": null, "off": null}})", "invalid value: map, expected map with a single key"},
      {R"({"control": {"fade": 3}})", "invalid type: integer `3`, expected unit"},
      {R"({"control": "Fade"})",
       "unknown variant `Fade`, expected one of `off`, `fade`, `penPressure`, `penTilt`, `stylusWheel`, `rotation`, "
       "`initialDirection`, `direction`"},
      {R"({"curve": {}})", "invalid type: map, expected a sequence"},
      {R"({"curve": [5]})", "invalid type: integer `5`, expected an array of length 2"},
      {R"({"curve": [[0]]})", "invalid length 1, expected an array of length 2"},
      {R"({"curve": [[0, 1, 2]]})", "invalid length 3, expected fewer elements in array"},
      // A number whose nearest 32-bit float is infinite could never be read back once written.
      {R"({"jitter": 1e39})", "invalid value: floating point `1e39`, expected f32"},
      {R"({"minimum": -1e39})", "invalid value: floating point `-1e39`, expected f32"},
      {R"({"curve": [[0, 0], [1e39, 1]]})", "invalid value: floating point `1e39`, expected f32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.json), c.error) << c.json;
}

TEST(Dynamic, FloatsAtTheEdgeOfTheRange) {
  // The largest float and numbers that round down to it are finite; half an ulp beyond rounds up.
  EXPECT_EQ(read(R"({"jitter": 3.4028234663852886e38})")->jitter, std::numeric_limits<float>::max());
  // The largest float is 2^128 - 2^104. The refused number on the next line is the midpoint
  // between it and 2^128, where the tie rounds to even and so to infinity; this one is the double
  // just below.
  EXPECT_EQ(read(R"({"jitter": 3.4028235677973362e38})")->jitter, std::numeric_limits<float>::max());
  EXPECT_FALSE(read(R"({"jitter": 3.4028235677973366e38})"));
  // Underflow is accepted and becomes zero; only overflow is refused.
  EXPECT_EQ(read(R"({"jitter": 1e-50})")->jitter, 0.0f);
  EXPECT_EQ(read(R"({"jitter": 18446744073709551615})")->jitter, 18446744073709551615.0f);
}

TEST(ResponseCurve, RepairsAnyPointList) {
  using Pts = std::vector<std::pair<float, float>>;
  // Fewer than two points give the identity. Otherwise points are sorted by x, clamped to 0 to 1,
  // and each y is raised to the highest before it: sorted heights 0.8, 0.1, 0.2 become 0.8
  // throughout. Nearly equal x values merge, so 0.5 and 0.5000001 leave one point at 0.5 with the
  // height 0.3.
  const struct {
    const char* curve;
    Pts expected;
  } cases[] = {
      {"[[0, 0]]", {{0, 0}, {1, 1}}},
      {"[]", {{0, 0}, {1, 1}}},
      {"[[1, 0.2], [0, 0.8], [0.5, 0.1]]", {{0, 0.8f}, {0.5f, 0.8f}, {1, 0.8f}}},
      {"[[0, 0], [0.5000001, 0.3], [0.5, 0.6], [1, 1]]", {{0, 0}, {0.5f, 0.3f}, {1, 1}}},
      {"[[-1, 2], [2, -1]]", {{0, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    const std::string json = std::string(R"({"curve": )") + c.curve + "}";
    auto d = read(json.c_str());
    ASSERT_TRUE(d) << json;
    EXPECT_EQ(points(d->curve), c.expected) << json;
  }
  // Twenty distinct points keep the sixteen with the lowest x.
  Value many = Value::array();
  // Points go in from the highest x down, so keeping the first sixteen as given would fail; the
  // limit has to apply after sorting.
  for (int i = 19; i >= 0; --i) many.push_back(Value::array({i / 19.0, 0.5}));
  auto d = base::json::read<Dynamic>(Value{{"curve", many}});
  ASSERT_EQ(d->curve.size(), 16u);
  EXPECT_EQ(d->curve.x(15), static_cast<float>(15 / 19.0));
  // Non-finite pairs are dropped when a curve is built in code.
  const std::pair<float, float> odd[] = {{0, 0}, {NAN, 0.5f}, {1, 1}};
  // Dropping the NaN pair leaves (0, 0) and (1, 1), which is the identity.
  EXPECT_TRUE(ResponseCurve::from_points(odd).is_identity());
}

TEST(ResponseCurve, EvaluatesMonotoneAndFlatBeyondItsEnds) {
  EXPECT_EQ(ResponseCurve().eval(0.3f), 0.3f);
  // NaN has no place on the curve and evaluates as 0, while an input above 1 is clamped.
  EXPECT_EQ(ResponseCurve().eval(NAN), 0.0f);
  EXPECT_EQ(ResponseCurve().eval(7.0f), 1.0f);
  // The points span only 0.2 to 0.9, so inputs outside that take the height of the nearest end.
  const std::pair<float, float> pts[] = {{0.2f, 0.1f}, {0.5f, 0.7f}, {0.6f, 0.7f}, {0.9f, 1.0f}};
  const ResponseCurve c = ResponseCurve::from_points(pts);
  EXPECT_EQ(c.eval(0.0f), 0.1f);
  EXPECT_EQ(c.eval(1.0f), 1.0f);
  EXPECT_EQ(c.eval(0.5f), 0.7f);
  EXPECT_EQ(c.eval(0.55f), 0.7f);  // a flat segment stays flat
  float last = 0.0f;
  // Samples densely because an unrestricted cubic could overshoot 0.7 and dip again between
  // points, which checks at the points alone would miss.
  for (int i = 0; i <= 1000; ++i) {
    const float y = c.eval(static_cast<float>(i) / 1000.0f);
    EXPECT_GE(y, last);
    last = y;
  }
  // Fritsch–Carlson: the slopes of a flat segment are zero, steep ones limited.
  EXPECT_EQ(c.slope(1), 0.0f);
  EXPECT_EQ(c.slope(2), 0.0f);
}

TEST(Dynamic, BothWritersRoundTripExactly) {
  Dynamic d = *read(R"({"jitter": 0.1, "control": "direction", "fadeSteps": 7, "minimum": 0.3,
                        "curve": [[0, 0.25], [0.5, 0.6], [1, 0.9]]})");
  const std::string text = base::json::text_of(d);
  // The text writer keeps declared order and prints the shortest decimal that reads back as the
  // same float.
  EXPECT_EQ(text,
            R"({"jitter":0.1,"control":"direction","fadeSteps":7,"minimum":0.3,"curve":[[0.0,0.25],[0.5,0.6],[1.0,0.9]]})");
  EXPECT_EQ(*base::json::read_text<Dynamic>(text), d);
  const Value v = base::json::value_of(d);
  // The value form orders keys alphabetically, so control and curve lead; forty characters are
  // enough to show it. Its numbers are the floats widened to double, hence the long form of 0.1
  // below.
  EXPECT_EQ(base::json::to_text(v, base::json::Layout::Compact).substr(0, 40),
            R"({"control":"direction","curve":[[0.0,0.2)");
  EXPECT_EQ(v["jitter"].get<double>(), 0.10000000149011612);
  EXPECT_EQ(*base::json::read<Dynamic>(v), d);
}

TEST(Dynamic, CurvesTakePartInEquality) {
  Dynamic a;
  Dynamic b = *read(R"({"curve": [[0, 0], [0.5, 0.7], [1, 1]]})");
  EXPECT_NE(a, b);
  b.curve = ResponseCurve();
  EXPECT_EQ(a, b);
  // Equality compares numbers, not bits: negative zero equals zero, and a NaN makes a dynamic
  // unequal even to itself.
  a.jitter = -0.0f;
  EXPECT_EQ(a, b);
  a.jitter = NAN;
  EXPECT_NE(a, a);
}

TEST(Dynamic, FractionAtADab) {
  Dynamic d;
  EXPECT_EQ(d.fraction(0.2f, 0.9f), 1.0f);  // off, no jitter: the property stays whole
  d.control = Control::PenPressure;
  d.minimum = 0.25f;
  // The input is spread between the minimum and 1: 0.25 + 0.75 × 0.5 = 0.625 for half pressure.
  EXPECT_EQ(d.fraction(0.0f, 0.0f), 0.25f);
  EXPECT_EQ(d.fraction(1.0f, 0.0f), 1.0f);
  EXPECT_EQ(d.fraction(0.5f, 0.0f), 0.625f);
  d.jitter = 5.0f;  // used as 1
  // Jitter scales the result down by the second argument: 1 × (1 - 1 × 0.5) = 0.5. The minimum
  // then acts as a floor instead of rescaling again, which would give 0.625.
  EXPECT_EQ(d.fraction(1.0f, 0.5f), 0.5f);
  EXPECT_EQ(d.fraction(1.0f, 1.0f), 0.25f);  // never below the minimum
  d.fadeSteps = 4;
  // Fading falls linearly with the dab index, 1 - 1/4 = 0.75 at dab 1, and stays at 0 once the
  // steps are used up.
  EXPECT_EQ(d.fade_input(0), 1.0f);
  EXPECT_EQ(d.fade_input(1), 0.75f);
  EXPECT_EQ(d.fade_input(9), 0.0f);
  d.fadeSteps = 0;
  // Zero steps count as already faded from the first dab, which keeps the division by the step
  // count out of play.
  EXPECT_EQ(d.fade_input(0), 0.0f);
}

}  // namespace
}  // namespace ostrel::brush
