/*
 * Checks the lens correction on two levels: `lens_params` turns JSON into settings without a
 * session, and `filter.lensCorrection` is executed on an open document to compare pixels, history
 * steps and returned values. The parameters a command returns are also fed to `apply_to_surface`,
 * which has to give the same pixels from the surface as it was before the run. That surface must
 * therefore be copied before the command executes. Two tests take in Camera Raw and Adaptive Wide
 * Angle as well, for the choice of layer and for parameters that cannot be rendered.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "awa_cmds.hpp"
#include "lens_cmds.hpp"
#include "ostrel/algo/exif.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "photo_fixture.hpp"
#include "session_fixture.hpp"
#include "stages.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using cmds::photo_cmds::lens_params;
namespace lens = algo::lens;

// The four numbers are two corners, not a position and a size: the right half of this area is {20,
// 0, 40, 30}.
const geom::Rect AREA{0, 0, 40, 30};

// A command that succeeded gives an empty text, so comparing it with an expected message fails
// cleanly instead of reading an error that does not exist.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

TEST(LensCorrection, ParamsTakeDefaultsClampsAndAliases) {
  struct Case {
    const char* params;
    double distortion, midpoint, scale, angle;
    lens::Edge::Kind edge;
    std::array<float, 4> fill;
  };
  using K = lens::Edge::Kind;
  // Numbers out of range are clamped: distortion 250 becomes 100, midpoint -3 becomes 0 and scale
  // 20 becomes 50, while angle 400 stays. Values of the wrong type fall back to the default
  // without an error. The alpha of `#ff000080` is hexadecimal 80, so 128/255. Straightening adds
  // to `angle`: the edge to (100, 3) leans by 1.718 degrees, which gives 1 - 1.718 = -0.718. The
  // edge to (3, 100) is nearer upright and turns the other way, by +1.718; its third point is
  // ignored.
  const Case cases[] = {
      {"{}", 0, 50, 100, 0, K::Transparency, {0, 0, 0, 1}},
      {R"({"distortion": 250, "vignetteMidpoint": -3, "scale": 20, "angle": 400})", 100, 0, 50, 400, K::Transparency,
       {0, 0, 0, 1}},
      {R"({"distortion": "much", "scale": [150], "angle": null, "edge": 5})", 0, 50, 100, 0, K::Transparency,
       {0, 0, 0, 1}},
      {R"({"distortion": -40.5, "edge": "extension"})", -40.5, 50, 100, 0, K::Extension, {0, 0, 0, 1}},
      {R"({"edge": "white"})", 0, 50, 100, 0, K::Fill, {1, 1, 1, 1}},
      {R"({"edge": "background", "edgeColor": "#ff000080"})", 0, 50, 100, 0, K::Fill, {1, 0, 0, 128.0f / 255}},
      {R"({"edge": "color", "edgeColor": [0, 1, 0]})", 0, 50, 100, 0, K::Fill, {0, 1, 0, 1}},
      {R"({"edge": "color"})", 0, 50, 100, 0, K::Fill, {0, 0, 0, 1}},
      // Straightening turns the marked edge exactly level or upright.
      {R"({"straighten": [[0, 0], [100, 3]], "angle": 1})", 0, 50, 100, 1 - std::atan2(3.0, 100.0) * 180 / M_PI,
       K::Transparency, {0, 0, 0, 1}},
      {R"({"straighten": [[0, 0], [3, 100], [9, 9]]})", 0, 50, 100, std::atan2(3.0, 100.0) * 180 / M_PI,
       K::Transparency, {0, 0, 0, 1}},
      {R"({"straighten": null})", 0, 50, 100, 0, K::Transparency, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    auto s = lens_params("filter.lensCorrection", Value::parse(c.params), AREA, std::nullopt);
    ASSERT_TRUE(s) << c.params << ": " << s.error().message();
    EXPECT_EQ(s->distortion, c.distortion) << c.params;
    EXPECT_EQ(s->vignette_midpoint, c.midpoint) << c.params;
    EXPECT_EQ(s->scale, c.scale) << c.params;
    // The angle may come out of an arc tangent, so it gets a tolerance; the other numbers must
    // match exactly.
    EXPECT_NEAR(s->angle, c.angle, 1e-12) << c.params;
    EXPECT_EQ(s->edge.kind, c.edge) << c.params;
    // The colour is compared just for the fill kind; in the other rows `fill` is a placeholder.
    if (c.edge == K::Fill) {
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(s->edge.color[i], c.fill[i], 1e-6) << c.params;
    }
    EXPECT_FALSE(s->profile) << c.params;
  }
  // JSON text cannot express infinity or NaN, so these values are built directly. They take the
  // defaults, 100 and 0, and are not clamped to a limit.
  auto infinite = lens_params("filter.lensCorrection", Value{{"scale", INFINITY}, {"angle", NAN}}, AREA, std::nullopt);
  EXPECT_EQ(infinite->scale, 100);
  EXPECT_EQ(infinite->angle, 0);
}

TEST(LensCorrection, ProfilesFromTheFocalLengthOrTheCamera) {
  algo::exif::CameraInfo camera;
  camera.focal_length = 16;
  camera.focal_35mm = 24;
  // This camera has a focal length but no 35 mm equivalent; the profile is then named after the
  // plain 35.
  algo::exif::CameraInfo plain;
  plain.focal_length = 35;
  struct Case {
    const char* params;
    std::optional<algo::exif::CameraInfo> camera;
    const char* name;  // empty: no profile
  };
  // For `auto` the camera comes before the parameter: its 35 mm equivalent of 24 wins over both
  // its own 16 and the given 50. A camera without any focal length leaves the parameter to decide,
  // and with neither there is no profile. `generic` disregards the camera and takes the parameter,
  // or 50 when there is none. An empty or non-text profile means no profile and is no error.
  const Case cases[] = {
      {R"({"profile": "auto"})", std::nullopt, ""},
      {R"({"profile": "auto", "focalLength": 85})", std::nullopt, "Generic Lens (85 mm equivalent)"},
      {R"({"profile": "auto", "focalLength": 50})", camera, "Generic Lens (24 mm equivalent)"},
      {R"({"profile": "auto"})", plain, "Generic Lens (35 mm equivalent)"},
      {R"({"profile": "auto", "focalLength": 50})", algo::exif::CameraInfo{}, "Generic Lens (50 mm equivalent)"},
      {R"({"profile": "generic"})", camera, "Generic Lens (50 mm equivalent)"},
      {R"({"profile": "generic", "focalLength": 12.5})", std::nullopt, "Generic Lens (12.5 mm equivalent)"},
      {R"({"profile": "", "focalLength": 24})", camera, ""},
      {R"({"profile": 7})", camera, ""},
  };
  for (const Case& c : cases) {
    auto s = lens_params("filter.lensCorrection", Value::parse(c.params), AREA, c.camera);
    ASSERT_TRUE(s) << c.params;
    EXPECT_EQ(s->profile ? s->profile->name : "", c.name) << c.params;
  }
}

TEST(LensCorrection, ParamErrorsInTheirOrderAndNothingChanges) {
  Session s;
  test::open_gradient(s);
  const std::vector<float> before = test::pixels(s).read_region(AREA);
  const std::size_t steps = test::steps(s);
  // The first two rows each hold two mistakes, and the message shows which check comes first: the
  // edge before the profile, the profile before the straightening line.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"edge": "mirror", "profile": "zeiss"})", "unknown edge `mirror` (transparency|edgeExtension|black|white|color)"},
      {R"({"profile": "zeiss", "straighten": [[0, 0]]})", "unknown profile `zeiss` (none|auto|generic)"},
      {R"({"straighten": [[0, 0]]})", "`straighten` is [[x0,y0],[x1,y1]]"},
      {R"({"straighten": [[0, 0], [1, "y"]]})", "`straighten` is [[x0,y0],[x1,y1]]"},
      {R"({"straighten": [0, 1]})", "`straighten` is [[x0,y0],[x1,y1]]"},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(s.execute("filter.lensCorrection", Value::parse(params))),
              std::string("invalid parameters for `filter.lensCorrection`: ") + message)
        << params;
  }
  // The refused commands ran on an open document, so both its step count and its pixels must be as
  // they were.
  EXPECT_EQ(test::steps(s), steps);
  EXPECT_EQ(test::pixels(s).read_region(AREA), before);
}

TEST(LensCorrection, AutoScaleFillsTheFrame) {
  // Negative distortion pulls the picture in from the corners, so filling the frame takes a scale
  // above 100. The given 60 lies within the accepted range and would stand if `autoScale` did not
  // replace it.
  const Value params = Value::parse(R"({"distortion": -60, "autoScale": true, "scale": 60})");
  auto s = lens_params("filter.lensCorrection", params, AREA, std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_GT(s->scale, 100);
  // The number 1 is not the boolean true, so `autoScale` stays off and the given scale is kept.
  auto fixed = lens_params("filter.lensCorrection", Value::parse(R"({"autoScale": 1, "scale": 60})"), AREA,
                           std::nullopt);
  EXPECT_EQ(fixed->scale, 60);
}

// The command stores what it resolved, so that a smart filter re-rendered from the stored
// parameters alone gives the pixels of the interactive run.
TEST(LensCorrection, StoredParamsReproduceTheCorrection) {
  Session s;
  test::open_gradient(s);
  // The camera data goes in before the command runs, since `auto` reads it from there: 16 mm,
  // equivalent to 24.
  test::doc_of(s).metadata.exif = test::exif_focal(16, 24);
  // This is a copy of the uncorrected pixels; taken after the command it would be corrected twice
  // below.
  const raster::Surface before = test::pixels(s);
  const Value params = Value::parse(
      R"({"profile": "auto", "distortion": -30, "straighten": [[0, 0], [100, 3]], "autoScale": true,
          "edge": "black", "vignetteAmount": -20})");
  const auto r = s.execute("filter.lensCorrection", params);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["profile"], "Generic Lens (24 mm equivalent)");
  const Value& stored = (*r)["params"];
  // Their effect is already in other values: the line in `angle`, the automatic scale in `scale`.
  // Kept as well, `straighten` would turn the picture a second time on rendering again.
  for (const char* key : {"straighten", "autoScale", "layer"}) EXPECT_FALSE(stored.contains(key)) << key;
  // `auto` is stored as `generic` with the 24 mm it resolved to, so rendering again needs no
  // camera data.
  EXPECT_EQ(stored["profile"], "generic");
  EXPECT_EQ(stored["focalLength"], 24);
  EXPECT_EQ(stored["angle"], (*r)["angle"]);
  EXPECT_EQ(stored["scale"], (*r)["scale"]);
  // No `angle` was given, so this is 0 minus the lean of the line, atan2(3, 100) = 1.718 degrees.
  EXPECT_NEAR((*r)["angle"].get<double>(), -1.718, 1e-3);
  EXPECT_GT((*r)["scale"].get<double>(), 100);
  EXPECT_TRUE((*r)["ms"].is_number_float());
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Lens Correction");

  // No camera data is handed over here; the stored parameters have to be enough.
  const auto staged = cmds::photo_cmds::apply_to_surface("filter.lensCorrection", stored, before, AREA, {});
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->read_region(AREA), test::pixels(s).read_region(AREA));
  // Without this check, the equality above would also hold if neither path had corrected anything.
  EXPECT_NE(test::pixels(s).read_region(AREA), before.read_region(AREA));

  // Generic without a focal length is the 50 mm lens; without a parameter object the stored value
  // is the one given.
  const auto generic = s.execute("filter.lensCorrection", Value{{"profile", "generic"}});
  ASSERT_TRUE(generic);
  EXPECT_EQ((*generic)["params"]["focalLength"], 50);
  const auto none = s.execute("filter.lensCorrection", Value());
  ASSERT_TRUE(none) << error_of(none);
  // With no parameter object there is nothing to write resolved values into, so null is stored as
  // null.
  EXPECT_TRUE((*none)["params"].is_null());
  EXPECT_TRUE((*none)["profile"].is_null());
}

// The edge colour is stored as given; a 32-bit document's stage paints it decoded, as the command
// did, where the correction pulls the picture in from the corners.
TEST(LensCorrection, A32BitDocumentsStagePaintsTheCommandsEdgeColour) {
  Session s;
  test::open_gradient(s);
  ASSERT_TRUE(s.execute("image.mode.bits32", Value()));
  // Copied after the change to 32 bits, so the stage starts from the same pixels as the command.
  const raster::Surface before = test::pixels(s);
  const auto r =
      s.execute("filter.lensCorrection", Value::parse(R"({"distortion":-60,"edge":"color","edgeColor":"#c04000"})"));
  ASSERT_TRUE(r) << error_of(r);
  // The stored text is not decoded; the decoding is done when the stage is rendered, through the
  // `color_intake` of the document. Storing a decoded colour would have it decoded twice.
  EXPECT_EQ((*r)["params"]["edgeColor"], "#c04000");
  const auto staged = cmds::photo_cmds::apply_to_surface("filter.lensCorrection", (*r)["params"], before, AREA,
                                                         doc::color_intake(test::doc_of(s)));
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->read_region(AREA), test::pixels(s).read_region(AREA));
  std::array<float, 4> corner{};
  // With distortion -60 the corner pixel lies outside the pulled-in picture, so it shows the edge
  // colour alone.
  staged->read_pixel(0, 0, corner);
  const auto decode = [](float v) { return color::light::decode(color::light::Curve::Srgb, v); };
  // Hexadecimal c0 is 192 and 40 is 64; decoded from sRGB they are about 0.527 and 0.051 in linear
  // light. Zero stays exactly zero.
  EXPECT_NEAR(corner[0], decode(192.0f / 255), 1e-5f);
  EXPECT_NEAR(corner[1], decode(64.0f / 255), 1e-5f);
  EXPECT_EQ(corner[2], 0.0f);
}

TEST(LensCorrection, OnlyTransparentEdgesFreeTheBackground) {
  // Each edge gets a new session, because the first one turns the background into an ordinary
  // layer.
  for (const char* edge : {"transparency", "black", "edgeExtension"}) {
    Session s;
    test::open_background(s);
    ASSERT_TRUE(s.execute("filter.lensCorrection", Value{{"edge", edge}, {"distortion", 50}})) << edge;
    const doc::Layer& bottom = s.active_doc()->document().layers.front();
    // Transparent corners need a layer that can hold transparency, so the background is renamed
    // and its transparency lock lifted. The other edges fill the corners, and the layer stays a
    // locked background.
    const bool freed = std::string_view(edge) == "transparency";
    EXPECT_EQ(std::string_view(bottom.name), freed ? "Layer 0" : "Background") << edge;
    EXPECT_EQ(bottom.locks.transparency, !freed) << edge;
  }
}

TEST(LensCorrection, TheLayerParamPicksTheTarget) {
  Session s;
  test::open_gradient(s);
  doc::Document& d = test::doc_of(s);
  d.layers.push_back(test::painted_layer("Top", {0, 0, 40, 30}));
  // The identifiers are taken once both layers are in the list, and layers are looked up by them
  // afterwards.
  const doc::LayerId top = d.layers.back().id;
  const doc::LayerId gradient = d.layers.front().id;
  // The other layer is made active, so the gradient can be reached through the parameter alone.
  s.active_doc()->active = top;
  const std::vector<float> top_before = d.layers.back().content.raster()->read_region(AREA);
  const auto r = s.execute("filter.lensCorrection", Value{{"layer", gradient.value}, {"distortion", 40}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["layer"], gradient.value);
  // The target is reported beside the stored parameters, not within them.
  EXPECT_FALSE((*r)["params"].contains("layer"));
  const doc::Document& after = s.active_doc()->document();
  EXPECT_EQ(after.layer(top)->content.raster()->read_region(AREA), top_before);
  EXPECT_NE(after.layer(gradient)->content.raster()->read_region(AREA), test::gradient().read_region(AREA));
}

// The photographic filters take "layer" as an id only: a name or a negative or fractional number
// means the active layer, and is no error; a value that is neither a number nor a text is refused.
TEST(PhotographyFilters, OnlyAnIdPicksAnotherLayer) {
  const std::pair<const char*, Value> commands[] = {
      {"filter.lensCorrection", Value{{"distortion", 40}}},
      {"filter.cameraRaw", Value{{"exposure", 1}}},
      {"filter.adaptiveWideAngle", Value::object()},
  };
  const Value others[] = {"L", "l", -1, 2.5};
  // The second text is how the message shows the value: `true` as it is, arrays and objects by
  // their kind.
  const std::pair<Value, const char*> refused[] = {
      {true, "true"}, {Value::array(), "an array"}, {Value{{"id", 1}}, "an object"}};
  for (const auto& [id, params] : commands) {
    for (const auto& [other, shown] : refused) {
      // A new session for each value keeps the step count and the pixels free of earlier commands.
      Session s;
      test::open_gradient(s);
      const std::size_t steps = test::steps(s);
      Value asked = params;
      asked["layer"] = other;
      EXPECT_EQ(error_of(s.execute(id, asked)),
                std::string("invalid parameters for `") + id + "`: `layer` must be a number or a string, not " + shown);
      EXPECT_EQ(test::steps(s), steps) << id;
    }
    for (const Value& other : others) {
      Session s;
      test::open_gradient(s);
      doc::Document& d = test::doc_of(s);
      d.layers.push_back(test::painted_layer("Top", {0, 0, 40, 30}));
      const doc::LayerId top = d.layers.back().id;
      // The gradient lies below the active layer, so an answer naming `top` shows that the value
      // picked no other layer.
      s.active_doc()->active = top;
      Value asked = params;
      asked["layer"] = other;
      const auto r = s.execute(id, asked);
      ASSERT_TRUE(r) << id << " " << other.dump() << ": " << error_of(r);
      EXPECT_EQ((*r)["layer"], top.value) << id << " " << other.dump();
    }
  }
}

// The run path mixes the new pixels in through the selection: the selected half takes the result
// exactly, the unselected half keeps its pixels.
TEST(LensCorrection, TheSelectionMixesTheResultIn) {
  const Value params = Value::parse(R"({"distortion": 60, "angle": 10, "edge": "black"})");
  // This run without a selection supplies the pixels that the selected half must match.
  Session whole;
  test::open_gradient(whole);
  ASSERT_TRUE(whole.execute("filter.lensCorrection", params));
  Session half;
  test::open_gradient(half);
  raster::Surface selection(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  const float on[1] = {1};
  // The value 1 selects fully. Columns 0 to 19 are selected, and 20 to 39 are left out.
  selection.fill_rect({0, 0, 20, 30}, on);
  test::doc_of(half).selection = selection;
  ASSERT_TRUE(half.execute("filter.lensCorrection", params));
  const geom::Rect left{0, 0, 20, 30}, right{20, 0, 40, 30};
  EXPECT_EQ(test::pixels(half).read_region(left), test::pixels(whole).read_region(left));
  // The correction does change the right half when nothing restrains it, so the unchanged pixels
  // checked next are due to the selection.
  EXPECT_NE(test::pixels(whole).read_region(right), test::gradient().read_region(right));
  EXPECT_EQ(test::pixels(half).read_region(right), test::gradient().read_region(right));
}

TEST(LensCorrection, StagesOfOtherFamiliesAndUnreadableParamsAreNotRendered) {
  const raster::Surface surface = test::gradient();
  using cmds::photo_cmds::apply_to_surface;
  // Parameters that the command would refuse with a message give no surface here, so the caller
  // has to test the result before using it.
  EXPECT_FALSE(apply_to_surface("filter.lensCorrection", Value{{"edge", "mirror"}}, surface, AREA, {}));
  // The blur's parameters are not at fault; the function does not render this filter at all.
  EXPECT_FALSE(apply_to_surface("filter.blur.gaussianBlur", Value::object(), surface, AREA, {}));
  EXPECT_FALSE(apply_to_surface("filter.adaptiveWideAngle", Value{{"model", "tilted"}}, surface, AREA, {}));
  EXPECT_FALSE(apply_to_surface("filter.cameraRaw", Value{{"exposure", "bright"}}, surface, AREA, {}));
  // Neutral Camera Raw settings give the surface back as it was.
  const auto neutral = apply_to_surface("filter.cameraRaw", Value::object(), surface, AREA, {});
  // An empty object is readable and yields a surface, unlike the cases above; a filter without
  // effect is not a failure.
  ASSERT_TRUE(neutral);
  EXPECT_EQ(neutral->read_region(AREA), surface.read_region(AREA));
}

}  // namespace
}  // namespace ostrel::engine
