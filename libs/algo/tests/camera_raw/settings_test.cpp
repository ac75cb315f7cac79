/*
 * Checks the camera-raw settings as a value: when they amount to no edit, which curves are
 * refused, and how they pass to and from JSON. Reading accepts both objects with named keys and
 * positional arrays, and fills what is absent from the defaults. The round-trip checks tie the
 * reader and the writer together, so a new field has to be added to both.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/camera_raw.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::algo::camera_raw {
namespace {

using base::json::Value;

TEST(CameraRawSettings, IdentityIgnoresShapeAndHousekeepingValues) {
  CameraRaw s;
  EXPECT_TRUE(is_identity(s));
  EXPECT_FALSE(validate(s));
  // A hue without saturation, a radius without sharpening and a style without an amount change no
  // pixel, so they don't break identity.
  s.grade_shadows.hue = 200;
  s.sharpen_radius = 2;
  s.vignette_style = "paintOverlay";
  s.pixel_scale = 0.5f;
  // Points may stray slightly from the diagonal: 0.0005 and 0.0009 of a level still count as
  // identity, whereas 12 levels (128 to 140) do not.
  s.point_curve = {{0, 0.0005f}, {128, 128.0009f}, {255, 255}};
  EXPECT_TRUE(is_identity(s));
  s.point_curve = {{0, 0}, {128, 140}, {255, 255}};
  EXPECT_FALSE(is_identity(s));
  s = {};
  s.grade_shadows.sat = 10;
  EXPECT_FALSE(is_identity(s));
  s = {};
  // NaN must count as an edit; a test such as "magnitude above a limit" would be false for it and
  // let it pass as identity.
  s.exposure = std::nanf("");
  EXPECT_FALSE(is_identity(s));
  s = {};
  s.exposure = -0.0f;
  EXPECT_TRUE(is_identity(s));
}

TEST(CameraRawSettings, CurveChecksInOrder) {
  const float nan = std::nanf("");
  const struct {
    PointCurve curve;
    std::optional<std::string> error;
  } cases[] = {
      {{}, std::nullopt},
      {{{0, 0}}, "a nonempty curve needs at least two points"},
      {PointCurve(17, {1, 1}), "at most 16 curve points"},
      {{{0, 0}, {0.5f, 10}}, "curve inputs must increase by at least one level"},
      {{{0, 0}, {1, 10}}, std::nullopt},
      {{{0, -0.0f}, {255, 255}}, std::nullopt},
      {{{0, 0}, {255, 256}}, "curve coordinates must be finite and in 0..=255"},
      {{{0, nan}, {255, 255}}, "curve coordinates must be finite and in 0..=255"},
      {{{10, 0}, {5, 0}}, "curve inputs must increase by at least one level"},
  };
  // The order of checks shows where a curve breaks two rules: 17 equal points also fail to
  // increase, yet the count is reported. The gap rule is inclusive, so inputs 0 and 1 pass while 0
  // and 0.5 don't.
  for (const auto& c : cases) EXPECT_EQ(validate_curve(c.curve), c.error);
  CameraRaw s;
  s.point_curve_green = {{0, 0}};
  s.point_curve_blue = PointCurve(17, {1, 1});
  // Green and blue are both invalid; only the first is reported, prefixed with its JSON key.
  EXPECT_EQ(validate(s), "pointCurveGreen: a nonempty curve needs at least two points");
}

TEST(CameraRawSettings, ReadsObjectsAndArrays) {
  EXPECT_EQ(from_json(Value::object()), CameraRaw{});
  // The unknown key "sharpen" is skipped, whatever its value.
  auto r = from_json(Value::parse(R"({"exposure": 1, "sharpen": [1, 2]})"));
  ASSERT_TRUE(r);
  CameraRaw expected;
  expected.exposure = 1;
  EXPECT_EQ(*r, expected);
  // Null does not stand for a default, and fixed-size lists must have their exact length. The long
  // array holds 52 entries, one more than the 51 settings, so a surplus entry is an error although
  // a short array is not.
  for (const char* bad : {R"({"exposure": null})", R"({"seed": -1})", R"({"seed": 1.5})", R"({"curveSplits": [25, 50]})",
                          R"({"pointCurve": [[1, 2, 3]]})", "true", "[" "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,[25,50,75],[],[],[],[],"
                          "[0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0],[],[],[],[],50,0,0,1,25,0,0,50,0,50,0,25,50,"
                          "0,50,0,50,0,\"highlightPriority\",0,1,0,7]"}) {
    EXPECT_FALSE(from_json(Value::parse(bad))) << bad;
  }
  EXPECT_EQ(from_json(Value(3)).error().message(), "invalid type: integer `3`, expected struct CameraRaw");
  EXPECT_EQ(from_json(Value::parse(R"({"gradeGlobal": true})")).error().message(),
            "invalid type: boolean `true`, expected struct Wheel");
  r = from_json(Value::parse(R"({"gradeMidtones": [30], "gradeShadows": {"lum": 5, "x": 1}})"));
  ASSERT_TRUE(r);
  // A positional wheel runs hue, sat, lum, and missing entries become 0.
  EXPECT_EQ(r->grade_midtones, (Wheel{30, 0, 0}));
  EXPECT_EQ(r->grade_shadows, (Wheel{0, 0, 5}));
  r = from_json(Value::parse("[5, 10]"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->temperature, 5);
  EXPECT_EQ(r->tint, 10);
  EXPECT_EQ(r->exposure, 0);
}

TEST(CameraRawSettings, WritesEveryKeyAndReadsBack) {
  const Value v = to_json(CameraRaw{});
  EXPECT_EQ(v.size(), 51u);
  EXPECT_EQ(v["curveSplits"], Value::parse("[25.0, 50.0, 75.0]"));
  EXPECT_EQ(v["vignetteStyle"], "highlightPriority");
  EXPECT_EQ(v["seed"], 0);
  // The written keys come out alphabetically, unlike the positional order, in which lum is last.
  EXPECT_EQ(v["gradeGlobal"].dump(), R"({"hue":0.0,"lum":0.0,"sat":0.0})");
  EXPECT_EQ(from_json(v), CameraRaw{});
  CameraRaw s;
  s.point_curve_red = {{0, 10}, {255, 200}};
  // The largest 32-bit value would be rounded if the seed went through a float.
  s.seed = 4294967295u;
  s.hsl_lum[3] = -20;
  EXPECT_EQ(from_json(to_json(s)), s);
  s.clarity = std::numeric_limits<float>::infinity();
  // JSON has no infinity, so null is written; the reader refuses null, so such settings cannot be
  // read back.
  EXPECT_TRUE(to_json(s)["clarity"].is_null());
}

}  // namespace
}  // namespace ostrel::algo::camera_raw
