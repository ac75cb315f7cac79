/*
 * Runs the filter.adaptiveWideAngle command through a Session and checks its JSON result, the
 * layer and history it leaves behind, and the pixels it renders. The tests build a small document,
 * execute the command with parsed parameters, then read the result value or the session. The last
 * test also calls apply_to_surface directly, to compare the stored stage with what the command
 * drew.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "awa_cmds.hpp"
#include "ostrel/algo/exif.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "photo_fixture.hpp"
#include "session_fixture.hpp"
#include "stages.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// Gives an empty string on success, so it can be streamed into an assertion message without first
// checking the result.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// A document of the size with the gradient stretched over it as its one layer.
void open_sized(Session& s, std::uint32_t w, std::uint32_t h) {
  doc::Document d("Doc", w, h, color::ColorMode::Rgb, color::SampleType::U8);
  // The rectangle holds signed coordinates, and brace initialisation rejects a narrowing from
  // unsigned, hence the casts.
  d.layers.push_back(test::painted_layer("L", {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}));
  // The id is copied out here because the next line moves the document, and its layers with it,
  // into the session.
  const doc::LayerId id = d.layers.back().id;
  s.add_document(std::move(d), std::nullopt);
  s.active_doc()->active = id;
}

TEST(AdaptiveWideAngle, TheReportedLensFollowsTheShapeAndTheFocalLength) {
  struct Case {
    std::uint32_t w, h;
    const char* params;
    std::uint16_t exif_focal, exif_35mm;
    const char* model;
    double focal_px;
  };
  // The expected focal length in pixels is the longer side times the 35 mm equivalent over 36. A
  // 30 by 40 portrait therefore uses 40, and 12 mm gives 40 * 12 / 36 = 13.33 px. With no EXIF the
  // equivalent is 24 mm, or 12 mm for the fisheye model. A crop factor of 50 counts as 10, so 500
  // mm becomes 5000.
  const Case cases[] = {
      {60, 30, "{}", 0, 0, "fullSpherical", 60.0 * 24 / 36},
      {40, 30, "{}", 0, 0, "perspective", 40.0 * 24 / 36},
      {30, 40, R"({"model": "fisheye"})", 0, 0, "fisheye", 40.0 * 12 / 36},
      {40, 30, R"({"model": "fullSpherical"})", 0, 0, "fullSpherical", 40.0 * 24 / 36},
      // 10 mm on a 1.5 crop sensor is 15 mm: a fisheye for the auto model.
      {40, 30, "{}", 10, 15, "fisheye", 40.0 * 15 / 36},
      {40, 30, R"({"focalLength": 500, "cropFactor": 50})", 10, 15, "perspective", 40.0 * 5000 / 36},
      {40, 30, "{}", 0, 28, "perspective", 40.0 * 28 / 36},
  };
  for (const Case& c : cases) {
    Session s;
    open_sized(s, c.w, c.h);
    // Rows with both numbers zero keep a document without EXIF, which is how the fallback focal
    // lengths are reached.
    if (c.exif_focal || c.exif_35mm) test::doc_of(s).metadata.exif = test::exif_focal(c.exif_focal, c.exif_35mm);
    const auto r = s.execute("filter.adaptiveWideAngle", Value::parse(c.params));
    // A failed assertion leaves the whole test, so the result is not dereferenced below when it
    // holds an error.
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ((*r)["model"], c.model) << c.params;
    EXPECT_NEAR((*r)["focalPx"].get<double>(), c.focal_px, 1e-9) << c.params;
    EXPECT_EQ((*r)["constraints"], 0);
    EXPECT_TRUE((*r)["ms"].is_number_float());
  }
}

TEST(AdaptiveWideAngle, StoredParamsHoldTheFilledAndClampedSettings) {
  Session s;
  open_sized(s, 40, 30);
  test::doc_of(s).metadata.exif = test::exif_focal(10, 15);
  const auto filled = s.execute("filter.adaptiveWideAngle", Value::parse(R"({"interpolation": "bilinear"})"));
  ASSERT_TRUE(filled) << error_of(filled);
  // The crop factor is derived from the EXIF pair, 15 / 10 = 1.5. The interpolation is absent from
  // the stored settings although it was passed in.
  EXPECT_EQ((*filled)["params"], Value::parse(R"({"model": "auto", "focalLength": 10, "cropFactor": 1.5,
                                                  "scale": 100, "constraints": []})"));
  Value asked = Value::parse(R"({"focalLength": 500, "cropFactor": 50, "scale": 10,
                                 "constraints": [{"a": [1, 2], "b": [30, 4], "orientation": "horizontal"}]})");
  asked["layer"] = test::doc_of(s).layers.front().id.value;
  const auto clamped = s.execute("filter.adaptiveWideAngle", asked);
  ASSERT_TRUE(clamped) << error_of(clamped);
  // Given values win over the EXIF ones: the focal length stays 500, while crop factor 50 is
  // lowered to 10 and scale 10 is raised to 50. The layer id does not appear among the stored
  // settings.
  EXPECT_EQ((*clamped)["params"],
            Value::parse(R"({"model": "auto", "focalLength": 500, "cropFactor": 10, "scale": 50,
                             "constraints": [{"a": [1, 2], "b": [30, 4], "orientation": "horizontal"}]})"));
  EXPECT_EQ((*clamped)["constraints"], 1);
  ASSERT_EQ((*clamped)["curves"].size(), 1u);
  EXPECT_GE((*clamped)["curves"][0].size(), 2u);
  EXPECT_TRUE((*clamped)["residual"].is_number());
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Adaptive Wide Angle");
}

TEST(AdaptiveWideAngle, UnreadableParamsAreRefusedBeforeAnyWork) {
  Session s;
  open_sized(s, 40, 30);
  const std::size_t steps = test::steps(s);
  const std::string hint = R"( (constraints: [{"a":[x,y],"b":[x,y],"orientation":"free|horizontal|vertical"}]))";
  Value nan_point = Value::parse(R"({"constraints": [{"a": [1, 2], "b": [3, 4]}]})");
  // JSON text has no spelling for NaN, so it is put in after parsing. It gets past the reading of
  // the parameters and meets the finiteness check, unlike the null coordinate in the first case.
  nan_point["constraints"][0]["b"][1] = NAN;
  const std::pair<Value, std::string> cases[] = {
      {Value::parse(R"({"constraints": [{"a": [1, null], "b": [3, 4]}]})"), "bad params: "},
      {Value::parse(R"({"model": "tilted"})"), "bad params: unknown variant `tilted`"},
      {Value::parse(R"({"scale": "big"})"), "`scale` must be a number, not \"big\""},
      {Value(), "bad params: "},
      {nan_point, "constraint points must be finite"},
  };
  for (const auto& [params, start] : cases) {
    const std::string error = error_of(s.execute("filter.adaptiveWideAngle", params));
    const std::string lead = "invalid parameters for `filter.adaptiveWideAngle`: ";
    EXPECT_TRUE(error.starts_with(lead + start)) << error;
    // Compares two booleans, so the hint must be present on "bad params" errors and absent from
    // the others.
    EXPECT_EQ(error.ends_with(hint), start.starts_with("bad params")) << error;
  }
  // No refused call may have added a history step.
  EXPECT_EQ(test::steps(s), steps);
}

TEST(AdaptiveWideAngle, TheBackgroundAlwaysBecomesALayer) {
  Session s;
  test::open_background(s);
  ASSERT_TRUE(s.execute("filter.adaptiveWideAngle", Value::object()));
  const doc::Layer& bottom = s.active_doc()->document().layers.front();
  EXPECT_EQ(std::string_view(bottom.name), "Layer 0");
  EXPECT_FALSE(bottom.locks.transparency || bottom.locks.position);
}

// The command's own warp takes the interpolation asked for; its stored stage is always bicubic,
// and renders what the command rendered with bicubic.
TEST(AdaptiveWideAngle, TheStageIsBicubicWhateverItIsTold) {
  const Value params = Value::parse(
      R"({"model": "fisheye", "focalLength": 8, "constraints": [{"a": [2, 5], "b": [37, 8], "orientation": "horizontal"}]})");
  const geom::Rect area{0, 0, 40, 30};
  std::vector<std::vector<float>> shown;
  for (const char* interp : {"bicubic", "nearest"}) {
    Session s;
    test::open_gradient(s);
    Value p = params;
    p["interpolation"] = interp;
    const auto r = s.execute("filter.adaptiveWideAngle", p);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_FALSE((*r)["params"].contains("interpolation"));
    shown.push_back(test::pixels(s).read_region(area));
  }
  // The two modes must differ on this image, or the final comparison could not show that the stage
  // ignored "nearest".
  EXPECT_NE(shown[0], shown[1]);
  Value nearest = params;
  nearest["interpolation"] = "nearest";
  const auto staged =
      cmds::photo_cmds::apply_to_surface("filter.adaptiveWideAngle", nearest, test::gradient(), area, {});
  ASSERT_TRUE(staged);
  // The stage was given "nearest", yet must match shown[0], the bicubic run, which is first in the
  // loop above.
  EXPECT_EQ(staged->read_region(area), shown[0]);
}

}  // namespace
}  // namespace ostrel::engine
