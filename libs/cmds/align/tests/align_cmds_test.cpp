/*
 * Runs the layer alignment and blending commands through a real Session and checks both the JSON
 * they return and the document they leave behind. Test layers come from a repeatable noise scene,
 * flat rectangles, checkerboards of uneven contrast or crops of a photograph, so the right shift,
 * mask or blend is known beforehand. The open helpers put these layers into a document and select
 * them, which has to happen before a command is executed because the commands work on the
 * selection. Refusal tests compare message text, and some also compare the history step count. The
 * last test skips the session and calls the warp and its memory estimate directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

#include "align_cmds.hpp"
#include "ostrel/algo/pyramid.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// Sample points and rectangles further down, such as x = 20 and 180 or the comparison area of the
// first test, are written for this canvas size and have to be revisited if it changes.
constexpr std::int32_t W = 200, H = 150;

// Grey detail at several scales, seen from (dx, dy): two calls with different offsets are shifted
// copies of one scene.
float scene(std::int64_t x, std::int64_t y) {
  // Turns a lattice point into a repeatable value in [0, 1). Negative coordinates are fine because
  // the cast to unsigned wraps. The shift by 40 leaves 24 bits, which a float holds exactly, so
  // dividing by 2^24 adds no rounding.
  const auto hash = [](std::int64_t i, std::int64_t j) {
    std::uint64_t v = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full;
    v ^= v >> 31;
    v *= 0xBF58476D1CE4E5B9ull;
    v ^= v >> 29;
    return static_cast<float>(v >> 40) / static_cast<float>(1u << 24);
  };
  // Bilinear interpolation between the hashed corners of the cell that holds (x, y), so the scene
  // is continuous and a shift by a fraction of a pixel changes it only a little.
  const auto smooth = [&](std::int64_t cell) {
    // Division that rounds down for negative coordinates too, as a shifted layer reads the scene
    // above row 0. For y = -7 and cell 9, (7 + 8) / 9 = 1 gives j = -1 and ty = 2/9. Plain
    // division would give j = 0 and a negative ty, and the noise would break at the axis.
    const std::int64_t i = x >= 0 ? x / cell : -((-x + cell - 1) / cell), j = y >= 0 ? y / cell : -((-y + cell - 1) / cell);
    const float tx = static_cast<float>(x - i * cell) / static_cast<float>(cell);
    const float ty = static_cast<float>(y - j * cell) / static_cast<float>(cell);
    const float a = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * tx;
    const float b = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * tx;
    return a + (b - a) * ty;
  };
  // The weights add up to 1, so the result stays within [0, 1] and can be written as a colour
  // sample without clamping.
  return 0.65f * smooth(9) + 0.35f * smooth(4);
}

doc::Layer scene_layer(std::string name, std::int64_t dx, std::int64_t dy, float alpha = 1) {
  doc::Layer layer = test::pixel_layer(std::move(name));
  std::vector<float> px(static_cast<std::size_t>(W) * H * 4);
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      // Pixel (x, y) shows scene point (x + dx, y + dy). Against a layer made with offset (0, 0),
      // this layer therefore has to move by exactly (dx, dy) to line up, and the alignment tests
      // expect that as the matrix translation.
      const float v = scene(x + dx, y + dy);
      float* p = px.data() + (static_cast<std::size_t>(y) * W + x) * 4;
      // The three colour channels carry different functions of the same value, so a mix-up of
      // channels would show in the comparisons.
      p[0] = v, p[1] = 1 - v, p[2] = v * v, p[3] = alpha;
    }
  }
  layer.content.raster()->write_region({0, 0, W, H}, px);
  return layer;
}

// Takes the layers bottom first and leaves them all selected. A failed selection is recorded but
// doesn't stop the test, since a function that returns a value can't use the ASSERT macros.
Session& open(Session& s, std::vector<doc::Layer> layers) {
  doc::Document d("Doc", W, H, color::ColorMode::Rgb, color::SampleType::U8);
  for (doc::Layer& l : layers) d.layers.push_back(std::move(l));
  s.add_document(std::move(d), std::nullopt);
  EXPECT_TRUE(s.execute("select.allLayers", Value::object()));
  return s;
}

// The scene and the same scene seen from (13, -7), both selected.
Session& open_shifted_pair(Session& s) {
  std::vector<doc::Layer> v;
  v.push_back(scene_layer("A", 0, 0));
  v.push_back(scene_layer("B", 13, -7));
  return open(s, std::move(v));
}

// Index 0 is the bottom layer, which the alignment takes as its reference unless told otherwise.
const doc::Layer& layer(const Session& s, std::size_t i) { return s.active_doc()->document().layers[i]; }

// Gives an empty string on success, so it can be streamed into an assertion whatever the outcome;
// the error is read only when there is one.
std::string error_of(const EngineResult<Value>& r) { return r ? "" : r.error().message(); }

TEST(AutoAlign, TranslatedLayerLandsOnTheReference) {
  for (const char* registration : {"features", "intensity"}) {
    Session s;
    open_shifted_pair(s);
    const auto r = s.execute("edit.autoAlignLayers", Value{{"registration", registration}, {"projection", "reposition"}});
    ASSERT_TRUE(r) << registration << ": " << error_of(r);
    EXPECT_EQ((*r)["registration"], registration);
    EXPECT_EQ((*r)["layout"], "reposition");
    EXPECT_EQ((*r)["reference"], layer(s, 0).id.value);
    ASSERT_EQ((*r)["aligned"].size(), 1u);
    const Value& m = (*r)["aligned"][0]["matrix"];
    ASSERT_EQ(m.size(), 9u);
    // The matrix is stored row by row, so entries 2 and 5 are the x and y translation. Layer B was
    // made with offset (13, -7), and its pixel (0, 0) belongs at (13, -7) on the reference.
    EXPECT_NEAR(m[2].get<double>(), 13, 0.05) << registration;
    EXPECT_NEAR(m[5].get<double>(), -7, 0.05) << registration;
    EXPECT_EQ(s.active_doc()->history.entries().back(), "Auto-Align Layers");
    // Where the moved layer covers the canvas it now shows what the reference shows.
    const geom::Rect inner{20, 5, 190, 130};
    // After the move B covers x from 13 to 213 and y from -7 to 143. The compared area stays at
    // least 7 pixels inside those edges, so half-covered border pixels don't enter the comparison.
    const auto a = layer(s, 0).content.raster()->read_region(inner);
    const auto b = layer(s, 1).content.raster()->read_region(inner);
    double worst = 0;
    // Takes the largest difference over all four channels, alpha included. The limit of 0.03 is
    // under 8 levels of 255, which leaves room for resampling and a shift that is off by a few
    // hundredths of a pixel.
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
    EXPECT_LT(worst, 0.03) << registration;
  }
}

// The warps are held together until the edit takes them: weighed before the first is made, a
// stack the memory preference cannot hold warped is refused, and nothing changes.
TEST(AutoAlign, TheWarpsAreWeighedBeforeTheFirstIsMade) {
  Session s;
  open_shifted_pair(s);
  s.prefs.prefs.performance.memory_usage_mb = 1;
  const Value params{{"registration", "features"}, {"projection", "reposition"}};
  const std::size_t before = test::steps(s);
  // Only the text before " MB and" is compared, so the rest of the message may vary. If that
  // marker is absent, find returns npos, substr keeps the whole message and the comparison fails
  // with the full text.
  const std::string refused = error_of(s.execute("edit.autoAlignLayers", params));
  // The moved layer reaches above the canvas: two tiles.
  EXPECT_EQ(refused.substr(0, refused.find(" MB and")), "not enough memory for Auto-Align Layers: it needs 1")
      << refused;
  EXPECT_EQ(test::steps(s), before);
  // The same parameters on the same layers now succeed, which shows that the refusal came from the
  // memory preference alone.
  s.prefs.prefs.performance.memory_usage_mb = 64;
  EXPECT_TRUE(s.execute("edit.autoAlignLayers", params));
}

TEST(AutoAlign, RefusalsAndFailures) {
  struct Case {
    Value params;
    std::string message;
  };
  // Every case runs on the same two flat layers, which could not be aligned anyway. The first four
  // must still name the bad parameter, so a parameter error has to win over the lack of detail.
  // Projection names are case-sensitive: `Auto` is refused although `auto` is listed.
  const Case cases[] = {
      {Value{{"projection", "Auto"}},
       "invalid parameters for `edit.autoAlignLayers`: unknown projection `Auto` "
       "(auto|perspective|cylindrical|spherical|collage|reposition)"},
      {Value{{"registration", "pixels"}},
       "invalid parameters for `edit.autoAlignLayers`: `registration` must be auto|features|intensity"},
      {Value{{"reference", 99999}}, "invalid parameters for `edit.autoAlignLayers`: reference 99999 is not a selected pixel layer"},
      {Value{{"registration", "intensity"}, {"projection", "cylindrical"}},
       "invalid parameters for `edit.autoAlignLayers`: the intensity registration supports the auto, perspective, "
       "collage and reposition projections"},
      // Flat layers share no detail: the features find nothing, and the fallback's own refusal of the
      // projection is reported as the lack of detail.
      {Value{{"registration", "features"}}, "Auto-Align couldn't find enough matching detail between the layers"},
      {Value{{"projection", "cylindrical"}}, "Auto-Align couldn't find enough matching detail between the layers"},
  };
  for (const Case& c : cases) {
    // Each case gets its own session, so the step count and the selection can't carry over from
    // the case before.
    Session s;
    open(s, [] {
      std::vector<doc::Layer> v;
      v.push_back(test::painted_layer("A", {0, 0, W, H}));
      v.push_back(test::painted_layer("B", {0, 0, W, H}));
      return v;
    }());
    const std::size_t before = test::steps(s);
    const auto r = s.execute("edit.autoAlignLayers", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().message(), c.message) << c.params.dump();
    EXPECT_EQ(test::steps(s), before);
  }
}

TEST(AutoAlign, NeedsTwoPixelLayersAndIgnoresOddReferences) {
  Session s;
  open(s, [] {
    std::vector<doc::Layer> v;
    v.push_back(scene_layer("A", 0, 0));
    return v;
  }());
  const auto one = s.execute("edit.autoAlignLayers", Value::object());
  ASSERT_FALSE(one);
  // Only a part of the message is looked for here, unlike the whole-message comparisons of the
  // refusals test.
  EXPECT_NE(one.error().message().find("select two or more pixel layers"), std::string::npos);

  Session t;
  open(t, [] {
    std::vector<doc::Layer> v;
    v.push_back(scene_layer("A", 0, 0));
    v.push_back(scene_layer("B", 5, 3));
    return v;
  }());
  // A reference written as a string, a negative number or a fraction means the bottom layer.
  for (const Value& ref : {Value("2"), Value(-1), Value(1.5)}) {
    Session u;
    open(u, [] {
      std::vector<doc::Layer> v;
      v.push_back(scene_layer("A", 0, 0));
      v.push_back(scene_layer("B", 5, 3));
      return v;
    }());
    // These values are not usable as a layer id and are passed over, whereas the well-formed id
    // 99999 in the refusals test is an error.
    const auto r = u.execute("edit.autoAlignLayers", Value{{"reference", ref}, {"projection", "reposition"}});
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ((*r)["reference"], layer(u, 0).id.value);
  }
  // With the upper layer as reference the lower one moves the other way.
  const auto r = t.execute("edit.autoAlignLayers",
                           Value{{"reference", layer(t, 1).id.value}, {"projection", "reposition"}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["aligned"][0]["layer"], layer(t, 0).id.value);
  // A was made with offset 0 and B with offset 5, so with B as the fixed layer A has to move by 0
  // - 5 = -5 in x.
  EXPECT_NEAR((*r)["aligned"][0]["matrix"][2].get<double>(), -5, 0.05);
}

TEST(AutoAlign, MasksMoveWithTheirLayers) {
  Session s;
  open(s, [] {
    std::vector<doc::Layer> v;
    v.push_back(scene_layer("A", 0, 0));
    v.push_back(scene_layer("B", 10, 0));
    doc::LayerMask mask = doc::LayerMask::reveal_all();
    const float black[1] = {0};
    // The band hides columns 100 to 109 of B. The layer has to move by (10, 0), so the band should
    // end up on columns 110 to 119: x = 115 turns black and x = 105, black before, turns white.
    mask.surface.fill_rect({100, 0, 110, H}, black);
    v.back().mask = std::move(mask);
    return v;
  }());
  // The unknown interpolation name must not make the command fail, while an unknown projection or
  // registration does.
  const auto r = s.execute("edit.autoAlignLayers", Value{{"projection", "reposition"}, {"interpolation", "whatever"}});
  ASSERT_TRUE(r) << error_of(r);
  const doc::LayerMask& mask = *layer(s, 1).mask;
  EXPECT_NEAR(mask.value(115, 50), 0.0f, 0.02f);
  EXPECT_NEAR(mask.value(105, 50), 1.0f, 0.02f);
  // Outside the moved content the mask keeps its own white.
  EXPECT_NEAR(mask.value(2, 50), 1.0f, 0.02f);
}

// Fine detail whose contrast is high on one half of the canvas and faint on the other.
doc::Layer focus_layer(std::string name, bool sharp_left) {
  doc::Layer layer = test::pixel_layer(std::move(name));
  std::vector<float> px(static_cast<std::size_t>(W) * H * 4);
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      // The comparison picks the half: with sharp_left set, x = 20 gives true == true and
      // amplitude 0.4, and x = 180 gives false == true and 0.02. With it cleared the two halves
      // swap.
      const float amp = (x < W / 2) == sharp_left ? 0.4f : 0.02f;
      // A checkerboard of 2 by 2 pixel squares around mid grey, swinging between 0.1 and 0.9 on
      // the sharp half and between 0.48 and 0.52 on the faint one. The pattern has the same phase
      // in both layers, so they differ only in contrast.
      const float v = 0.5f + (((x / 2 + y / 2) % 2) ? amp : -amp);
      float* p = px.data() + (static_cast<std::size_t>(y) * W + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 1;
    }
  }
  layer.content.raster()->write_region({0, 0, W, H}, px);
  return layer;
}

TEST(AutoBlend, StackKeepsTheSharpLayerAndAddsBlendedAndDepth) {
  Session s;
  open(s, [] {
    std::vector<doc::Layer> v;
    v.push_back(focus_layer("near", true));
    v.push_back(focus_layer("far", false));
    return v;
  }());
  const auto r = s.execute("edit.autoBlendLayers", Value{{"method", "stack"}, {"depthMap", true}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["method"], "stack");
  const doc::Document& d = s.active_doc()->document();
  // The two source layers stay and only gain masks. The hidden depth layer goes above them and the
  // blended layer on top of that, which fixes the indices used below.
  ASSERT_EQ(d.layers.size(), 4u);
  EXPECT_EQ(d.layers[2].name, "Depth 1");
  EXPECT_FALSE(d.layers[2].visible);
  EXPECT_EQ(d.layers[3].name, "Blended 1");
  EXPECT_EQ((*r)["blended"], d.layers[3].id.value);
  EXPECT_EQ((*r)["depth"], d.layers[2].id.value);
  EXPECT_EQ(s.active_doc()->active, d.layers[3].id);
  // The mask values are compared exactly because x = 20 and x = 180 lie 80 pixels from the switch
  // of sharpness at x = 100, well away from the transition between the layers.
  EXPECT_EQ(d.layers[0].mask->value(20, 70), 1.0f);
  EXPECT_EQ(d.layers[0].mask->value(180, 70), 0.0f);
  EXPECT_EQ(d.layers[1].mask->value(180, 70), 1.0f);
  EXPECT_EQ(d.layers[1].mask->value(20, 70), 0.0f);
  // Reads the single row y = 70 with four samples per pixel, so index 20 * 4 is the first channel
  // at x = 20. Depth is dark where the bottom layer was chosen and bright where the top one was.
  const auto depth = d.layers[2].content.raster()->read_region({0, 70, W, 71});
  EXPECT_LT(depth[20 * 4], 0.3f);
  EXPECT_GT(depth[180 * 4], 0.7f);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Auto-Blend Layers");
}

// The blended layer is the fuser's result over every channel, alpha included, whether the layers
// are opaque (their alpha is then known to fuse to 1 and is not fused) or not.
TEST(AutoBlend, StackBlendIsTheFusionOfEveryChannel) {
  for (const float see_through : {1.0f, 0.6f}) {
    std::vector<doc::Layer> layers;
    layers.push_back(focus_layer("near", true));
    layers.push_back(scene_layer("middle", 3, 2, see_through));
    layers.push_back(focus_layer("far", false));
    const geom::Rect all{0, 0, W, H};
    algo::pyramid::FuseOptions options;
    // These settings must equal what the command uses when only the method is given, because the
    // two results are compared for exact equality.
    options.radius = 1;
    options.halo_level = 2;
    options.halo_strength = 2;
    algo::pyramid::StackFuser fuser(W, H, 4, options);
    // The layers are fed bottom first, the order they have in the document. This has to happen
    // before they are moved into the session further down.
    for (const doc::Layer& l : layers) {
      const std::vector<float> samples = l.surface()->read_region(all);
      std::vector<raster::Rgba> rgba(static_cast<std::size_t>(W) * H);
      raster::to_rgba_row(l.surface()->format(), samples, rgba);
      std::vector<float> luma, alpha;
      for (const raster::Rgba& p : rgba) {
        // The parentheses fix the order of the float additions. Another order could round
        // differently, and a tiny change in luma could alter a result that is compared bit for
        // bit.
        luma.push_back((0.2126f * p[0] + 0.7152f * p[1]) + 0.0722f * p[2]);
        alpha.push_back(p[3]);
      }
      fuser.add(samples, luma, alpha);
    }
    // The expected samples go through a surface of the layers' own format, so storing them rounds
    // them in the same way as the command's output.
    raster::Surface want(layers[0].surface()->format());
    want.write_region(all, std::move(fuser).finish());

    Session s;
    open(s, std::move(layers));
    const auto r = s.execute("edit.autoBlendLayers", Value{{"method", "stack"}});
    ASSERT_TRUE(r) << error_of(r);
    const doc::Document& d = s.active_doc()->document();
    ASSERT_EQ(d.layers.size(), 4u);
    EXPECT_EQ(d.layers[3].surface()->read_region(all), want.read_region(all)) << see_through;
  }
}

TEST(AutoBlend, PanoramaCutsOverlappingLayersAlongOneSeam) {
  Session s;
  open(s, [] {
    std::vector<doc::Layer> v;
    v.push_back(test::painted_layer("left", {0, 0, 120, H}));
    v.push_back(test::painted_layer("right", {80, 0, W, H}));
    return v;
  }());
  // With seamlessTones off the command only writes masks: no layer is added, and `blended` is null
  // instead of a layer id.
  const auto r = s.execute("edit.autoBlendLayers", Value{{"seamlessTones", false}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["blended"], nullptr);
  const doc::Document& d = s.active_doc()->document();
  ASSERT_EQ(d.layers.size(), 2u);
  // The left layer covers x from 0 to 119 and the right one from 80 to 199. Between 80 and 119 the
  // seam may run anywhere, so only the sum of the masks is checked there; outside, the one layer
  // with content must be fully shown.
  for (std::int32_t x = 0; x < W; x += 7) {
    const float a = d.layers[0].mask->value(x, 40), b = d.layers[1].mask->value(x, 40);
    EXPECT_EQ(a + b, 1.0f) << x;
    if (x < 80) { EXPECT_EQ(a, 1.0f) << x; }
    if (x >= 120) { EXPECT_EQ(b, 1.0f) << x; }
  }
  // Runs again on the same document with default settings. Tones are now blended, so the result
  // has to carry the id of a new layer.
  const auto blended = s.execute("edit.autoBlendLayers", Value::object());
  ASSERT_TRUE(blended) << error_of(blended);
  EXPECT_TRUE((*blended)["blended"].is_number());
}

TEST(AutoBlend, Refusals) {
  struct Case {
    Value params;
    std::string message;
  };
  // The method defaults to panorama, which is why depthMap alone is refused. haloControl is
  // checked even though no stack was asked for, and the string "2" is not converted to a number.
  const Case cases[] = {
      {Value{{"method", "Stack"}}, "invalid parameters for `edit.autoBlendLayers`: `method` must be panorama|stack"},
      {Value{{"haloControl", 9}}, "invalid parameters for `edit.autoBlendLayers`: `haloControl` must be a number from 0 to 8"},
      {Value{{"haloControl", "2"}}, "invalid parameters for `edit.autoBlendLayers`: `haloControl` must be a number from 0 to 8"},
      {Value{{"depthMap", true}}, "invalid parameters for `edit.autoBlendLayers`: `depthMap` needs `method`: stack"},
  };
  for (const Case& c : cases) {
    Session s;
    open(s, [] {
      std::vector<doc::Layer> v;
      v.push_back(test::painted_layer("A", {0, 0, 10, 10}));
      v.push_back(test::painted_layer("B", {5, 5, 20, 20}));
      return v;
    }());
    const auto r = s.execute("edit.autoBlendLayers", c.params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  Session empty;
  open(empty, [] {
    std::vector<doc::Layer> v;
    // Nothing is painted into these two layers, so they count as pixel layers and can be selected
    // but have no content to blend.
    v.push_back(test::pixel_layer("A"));
    v.push_back(test::pixel_layer("B"));
    return v;
  }());
  const auto none = empty.execute("edit.autoBlendLayers", Value::object());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the selected layers are empty");

  Session mixed;
  open(mixed, [] {
    std::vector<doc::Layer> v;
    v.push_back(test::painted_layer("A", {0, 0, 10, 10}));
    doc::Layer grey = doc::Layer::raster("B", color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, true});
    // A greyscale pixel with alpha has two samples, grey then opacity. Both layers cover the same
    // rectangle, so the pixel format is the difference that causes the refusal.
    const float g[2] = {0.5f, 1};
    grey.content.raster()->fill_rect({0, 0, 10, 10}, g);
    v.push_back(std::move(grey));
    return v;
  }());
  const auto r = mixed.execute("edit.autoBlendLayers", Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the layers have different pixel formats");
}

// skimage's photograph of a rocket (640 × 427; tools/deps installs python3-skimage), as normalised
// RGBA samples; none, with a failure, when it is not there.
constexpr std::int32_t ROCKET_W = 640, ROCKET_H = 427;
std::optional<std::vector<float>> rocket() {
  const char* path = "/usr/lib/python3/dist-packages/skimage/data/rocket.jpg";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // Records a failure without leaving the function, so the test counts as failed rather than
    // skipped and the caller sees the empty optional and stops.
    ADD_FAILURE() << path << " is missing: tools/deps installs python3-skimage";
    return std::nullopt;
  }
  // The extra parentheses around the first iterator keep the line from being read as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto image = codecs::decode(bytes);
  // The size check matters beyond the message: crop_layer steps through the samples with a fixed
  // row length of 640 pixels and would read the wrong columns, or past the end, for another
  // picture.
  if (!image || image->width != ROCKET_W || image->height != ROCKET_H) {
    ADD_FAILURE() << path << " does not decode as a 640 × 427 picture";
    return std::nullopt;
  }
  return image->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8).to_normalized();
}

// Columns [x0, x0 + width) of the photograph as a layer whose content starts at column `at`.
doc::Layer crop_layer(const std::vector<float>& photo, std::int32_t x0, std::int32_t width, std::int32_t at) {
  doc::Layer layer = test::pixel_layer("crop " + std::to_string(x0));
  std::vector<float> px;
  for (std::int32_t y = 0; y < ROCKET_H; ++y) {
    // Start of the crop within row y, at four samples per pixel. x0 + width must not exceed 640,
    // or the copy would run into the next row and, on the last row, past the end.
    const auto row = photo.begin() + (static_cast<std::ptrdiff_t>(y) * ROCKET_W + x0) * 4;
    px.insert(px.end(), row, row + static_cast<std::ptrdiff_t>(width) * 4);
  }
  layer.content.raster()->write_region({at, 0, at + width, ROCKET_H}, px);
  return layer;
}

Session& open_sized(Session& s, std::int32_t w, std::int32_t h, std::vector<doc::Layer> layers) {
  doc::Document d("Doc", w, h, color::ColorMode::Rgb, color::SampleType::U8);
  for (doc::Layer& l : layers) d.layers.push_back(std::move(l));
  s.add_document(std::move(d), std::nullopt);
  EXPECT_TRUE(s.execute("select.allLayers", Value::object()));
  return s;
}

// Three crops of the rocket across its width: 320 pixels wide sharing half of each, and 280 wide
// sharing 100 pixels.
struct Crops {
  std::int32_t width, step;
};
// In both cases twice the step plus the width is 640 (320 + 320 and 360 + 280), so the last crop
// ends exactly at the right edge and the three together cover the whole photograph.
constexpr Crops ROCKET_CROPS[] = {{320, 160}, {280, 180}};

// Runs the command on the three crops of each case, as layers bottom first (laid where they were cut
// on a canvas of the photograph's size, or stacked at the left edge of a canvas of their own size),
// and hands its result and session to `check` with the photograph.
template <class Check>
void on_rocket_crops(bool where_cut, std::string_view id, const Value& params, Check check) {
  const auto photo = rocket();
  if (!photo) return;
  for (const Crops& c : ROCKET_CROPS) {
    std::vector<doc::Layer> layers;
    // Yields the offsets 0, step and 2 * step, so exactly three crops, leftmost at the bottom.
    for (std::int32_t at = 0; at <= 2 * c.step; at += c.step)
      layers.push_back(crop_layer(*photo, at, c.width, where_cut ? at : 0));
    Session s;
    open_sized(s, where_cut ? ROCKET_W : c.width, ROCKET_H, std::move(layers));
    const auto r = s.execute(id, params);
    // A failure here leaves the helper and skips the remaining crop size. An ASSERT inside `check`
    // only leaves that callback, so the next size still runs.
    ASSERT_TRUE(r) << c.width << " px crops: " << error_of(r);
    check(c, *r, s, *photo);
  }
}

// Crops laid where they were cut agree over every overlap, so their seamless blend is the
// photograph again, to within the rounding of its levels.
TEST(AutoBlend, CropsOfAPhotographBlendBackToIt) {
  on_rocket_crops(true, "edit.autoBlendLayers", Value::object(),
                  [](const Crops& c, const Value&, const Session& s, const std::vector<float>& photo) {
                    const doc::Document& d = s.active_doc()->document();
                    ASSERT_EQ(d.layers.size(), 4u);
                    const auto got = d.layers[3].content.raster()->read_region({0, 0, ROCKET_W, ROCKET_H});
                    ASSERT_EQ(got.size(), photo.size());
                    float worst = 0;
                    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - photo[i]));
                    // Scaled to 8-bit levels, no sample may be more than two levels off; the extra
                    // 0.01 absorbs float error in the scaling.
                    EXPECT_LE(worst * 255, 2.01f) << c.width << " px crops";
                  });
}

// The crops stacked: the feature registration moves the upper two back to where they were cut, the
// narrow overlaps of the 280-pixel crops too.
TEST(AutoAlign, CropsOfAPhotographGoBackWhereTheyWereCut) {
  on_rocket_crops(false, "edit.autoAlignLayers", Value{{"registration", "features"}},
                  [](const Crops& c, const Value& r, const Session& s, const std::vector<float>&) {
                    EXPECT_EQ(r["reference"], layer(s, 0).id.value);
                    EXPECT_EQ(r["failed"], Value::array());
                    ASSERT_EQ(r["aligned"].size(), 2u);
                    for (std::size_t k = 0; k < 2; ++k) {
                      const Value& m = r["aligned"][k]["matrix"];
                      ASSERT_EQ(m.size(), 9u);
                      // The crops were cut at multiples of the step, so the expected moves are 160
                      // and 320 pixels for the first case and 180 and 360 for the second.
                      const double shift = static_cast<double>(k + 1) * c.step;
                      const double want[9] = {1, 0, shift, 0, 1, 0, 0, 0, 1};
                      for (std::size_t e = 0; e < 9; ++e) {
                        // Each tolerance follows from what the entry does to a point. Translations
                        // are in pixels. An error of 0.001 in a linear entry moves a point at x =
                        // 320 by about 0.3 pixels. Entries of the bottom row feed the divisor,
                        // where 0.00001 at y = 427 already changes it by about 0.004, so they are
                        // held tightest.
                        const double tolerance = e == 2 || e == 5 ? 0.05 : (e >= 6 ? 1e-5 : 1e-3);
                        EXPECT_NEAR(m[e].get<double>(), want[e], tolerance)
                            << c.width << " px crops, layer " << k + 1 << ", entry " << e;
                      }
                    }
                    EXPECT_LT(r["rms"].get<double>(), 0.05) << c.width;
                  });
}

TEST(AlignAndBlend, SameBytesOnOneAndManyThreads) {
  const auto run = [](std::size_t threads) {
    // The limit lasts as long as this object, so it has to be created before the commands run and
    // stay in scope until they are done.
    base::WorkerLimit limit(threads);
    Session s;
    open(s, [] {
      std::vector<doc::Layer> v;
      v.push_back(scene_layer("A", 0, 0));
      v.push_back(scene_layer("B", 11, 4));
      return v;
    }());
    EXPECT_TRUE(s.execute("edit.autoAlignLayers", Value::object()));
    EXPECT_TRUE(s.execute("edit.autoBlendLayers", Value::object()));
    // Selects everything again because blending has added a layer. The stack blend then works on
    // the two scene layers and the first blend's result together.
    EXPECT_TRUE(s.execute("select.allLayers", Value::object()));
    EXPECT_TRUE(s.execute("edit.autoBlendLayers", Value{{"method", "stack"}, {"depthMap", true}}));
    std::vector<float> all;
    for (const doc::Layer& l : s.active_doc()->document().layers) {
      const auto px = l.content.raster()->read_region({0, 0, W, H});
      all.insert(all.end(), px.begin(), px.end());
      // Masks are appended to the same list as the pixels, so a difference in a seam shows even
      // where the colours agree. A missing layer or mask changes the length and also fails the
      // comparison.
      if (l.mask) {
        const auto m = l.mask->surface.read_region({0, 0, W, H});
        all.insert(all.end(), m.begin(), m.end());
      }
    }
    return all;
  };
  EXPECT_EQ(run(1), run(8));
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::cmds::align_cmds {
namespace {

// Planar placements warp by their homography, the others by a mesh: both put a pixel where the
// placement's forward map sends it, and a mask keeps its own white where nothing lands.
TEST(WarpPlaced, PlanarAndMeshPlacementsAgreeOnWhereContentGoes) {
  raster::Surface layer(engine::test::RGBA8);
  const float red[4] = {1, 0, 0, 1};
  layer.fill_rect({40, 30, 50, 40}, red);
  raster::Surface mask = doc::LayerMask::reveal_all().surface;
  const float black[1] = {0};
  mask.fill_rect({40, 30, 50, 40}, black);
  algo::panorama::Placement planar;
  planar.focal = 200;
  planar.cx = 50;
  planar.cy = 40;
  // The matrix acts on coordinates measured from the centre (50, 40). The square's middle (45, 35)
  // is (-5, -5) from there and lands at (-5 + 62, -5 + 35) = (57, 30), a move by (12, -5).
  planar.h = algo::transform::Homography{{1, 0, 50 + 12, 0, 1, 40 - 5, 0, 0, 1}};
  algo::panorama::Placement bent = planar;
  bent.projection = algo::panorama::Projection::Cylindrical;
  bent.focal = 5000;  // nearly flat: the same move within a fraction of a pixel
  for (const algo::panorama::Placement& p : {planar, bent}) {
    const geom::Point centre = p.forward({45, 35});
    EXPECT_NEAR(centre.x, 57, 0.05);
    EXPECT_NEAR(centre.y, 30, 0.05);
    auto moved = warp_placed(layer, layer.content_bounds(), p, 1, false);
    ASSERT_TRUE(moved);
    // The square from (40, 30) to (50, 40), moved by (12, -5), should span (52, 25) to (62, 35).
    // One pixel of slack allows for soft edges from resampling.
    const geom::Rect b = moved->content_bounds();
    EXPECT_NEAR(b.x0, 52, 1);
    EXPECT_NEAR(b.y0, 25, 1);
    EXPECT_NEAR(b.x1, 62, 1);
    EXPECT_NEAR(b.y1, 35, 1);
    // What the warps are weighed at holds what they store, and not much more.
    const std::uint64_t layer_weight = placed_bytes(layer, layer.content_bounds(), p, false);
    EXPECT_GE(layer_weight, engine::allocation::surface_bytes(b, moved->format()));
    EXPECT_LE(layer_weight, engine::allocation::surface_bytes({0, 0, 512, 512}, moved->format()));
    auto moved_mask = warp_placed(mask, mask.content_bounds(), p, 1, true);
    ASSERT_TRUE(moved_mask);
    // A mask over its own white: the moved pixels, and the mask they are laid on.
    EXPECT_EQ(
        placed_bytes(mask, mask.content_bounds(), p, true),
        engine::allocation::surface_bytes(
            {0, 0, 256, 256}, color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, true}) +
            engine::allocation::surface_bytes({0, 0, 256, 256}, mask.format()));
    // (57, 30) is the middle of the moved black square. (5, 5) is far from anything that was
    // moved, so it must still show the mask's white rather than the zero of an empty surface.
    const auto inside = moved_mask->read_region({57, 30, 58, 31});
    const auto outside = moved_mask->read_region({5, 5, 6, 6});
    EXPECT_NEAR(inside[0], 0.0f, 0.02f);
    EXPECT_NEAR(outside[0], 1.0f, 0.02f);
  }
}

}  // namespace
}  // namespace ostrel::cmds::align_cmds
