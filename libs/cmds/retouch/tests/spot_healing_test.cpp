// The Spot Healing Brush through the session: its window, the three fill types, sampling all layers
// and the refusals.

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"
#include "retouch_cmds.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::retouch_cmds {
namespace {

using base::json::Value;
using engine::Session;
using engine::test::doc_of;
using engine::test::steps;
using geom::Rect;

constexpr std::string_view SPOT = "paint.spotHealing";

// A 96 × 96 document whose pixel layer holds soft diagonal stripes with a red blemish at (48, 48).
void open(Session& s) {
  doc::Document d("Untitled", 96, 96, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = engine::test::pixel_layer("Layer 1");
  raster::Surface& px = *layer.content.raster();
  for (std::int32_t y = 0; y < 96; ++y) {
    for (std::int32_t x = 0; x < 96; ++x) {
      const float v = 0.5f + 0.1f * std::sin(0.4f * static_cast<float>(x + y));
      const float c[4] = {v, v, v, 1.0f};
      px.fill_rect({x, y, x + 1, y + 1}, c);
    }
  }
  const float red[4] = {1, 0, 0, 1};
  px.fill_rect({46, 46, 51, 51}, red);
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
}

raster::Surface& layer_pixels(Session& s) {
  return *doc_of(s).layers.back().content.raster();
}

Value dab(double x, double y) {
  return Value::array({Value::array({x, y})});
}

TEST(SpotHealingWindow, CentredOnTheStrokeAndInsideTheCanvas) {
  struct Case {
    Rect clipped;
    std::int64_t w, h;
    Rect window;
  };
  const Case cases[] = {
      {{495, 495, 505, 505}, 1000, 1000, {400, 400, 600, 600}},  // round(4 × √(50 × 50)) = 200
      {{2, 495, 12, 505}, 1000, 1000, {0, 400, 200, 600}},       // pushed in from the left edge
      {{990, 10, 1000, 20}, 1000, 1000, {800, 0, 1000, 200}},
      {{40, 40, 50, 50}, 120, 1000, {0, 0, 120, 200}},   // a canvas narrower than the window
      {{0, 0, 300, 100}, 5000, 5000, {0, 0, 693, 693}},  // round(4 × √(300 × 100)) = 693
  };
  for (const Case& c : cases) EXPECT_EQ(spot_window(c.clipped, c.w, c.h), c.window);
}

TEST(SpotHealing, EachTypeHealsTheBlemish) {
  for (const char* type : {"contentAware", "createTexture", "proximityMatch"}) {
    Session s;
    open(s);
    const std::size_t before = steps(s);
    auto r =
        s.execute(SPOT, Value{{"points", dab(48.5, 48.5)}, {"size", 12}, {"hardness", 100}, {"type", type}});
    ASSERT_TRUE(r) << type << ": " << r.error().message();
    EXPECT_EQ(steps(s), before + 1);
    const Value& damage = (*r)["damage"];
    ASSERT_EQ(damage.size(), 4u);
    EXPECT_LE(damage[0].get<int>(), 46) << type;
    EXPECT_GE(damage[0].get<int>() + damage[2].get<int>(), 51) << type;
    const auto px = layer_pixels(s).rgba(48, 48);
    // The stripes repeat, so what the blemish covered comes back.
    const float stripe = 0.5f + 0.1f * std::sin(0.4f * 96.0f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], stripe, 0.03f) << type;
    // Far from the stroke nothing moved.
    EXPECT_FLOAT_EQ(layer_pixels(s).rgba(5, 5)[3], 1.0f);
  }
}

TEST(SpotHealing, TypeWordsAndStrokesOffTheCanvas) {
  Session s;
  open(s);
  const std::size_t before = steps(s);
  auto bad_type = s.execute(SPOT, Value{{"points", dab(48, 48)}, {"type", "texture"}});
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().message(),
            "invalid parameters for `paint.spotHealing`: unknown type `texture` "
            "(contentAware|createTexture|proximityMatch)");
  EXPECT_EQ(steps(s), before);
  // A type that is not a string is refused by its kind.
  auto number_type = s.execute(SPOT, Value{{"points", dab(48, 48)}, {"size", 8}, {"type", 5}});
  ASSERT_FALSE(number_type);
  EXPECT_EQ(number_type.error().message(), "invalid parameters for `paint.spotHealing`: `type` must be a string, not 5");
  EXPECT_EQ(steps(s), before);
  EXPECT_TRUE(s.execute(SPOT, Value{{"points", dab(48, 48)}, {"size", 8}}));
  // Entirely outside the canvas: nothing changes, the step is recorded all the same.
  const std::size_t now = steps(s);
  auto off = s.execute(SPOT, Value{{"points", dab(-500, -500)}, {"size", 10}});
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["damage"], Value::array({0, 0, 0, 0}));
  EXPECT_EQ(steps(s), now + 1);
}

TEST(SpotHealing, SampleAllLayersReadsTheComposite) {
  // An empty layer on top: without sampling all layers the spot stays transparent; with it the
  // fill comes from the stripes below.
  for (const bool all : {false, true}) {
    Session s;
    open(s);
    doc_of(s).layers.push_back(engine::test::pixel_layer("Empty"));
    s.active_doc()->active = doc_of(s).layers.back().id;
    auto r = s.execute(SPOT, Value{{"points", dab(48.5, 48.5)}, {"size", 12}, {"sampleAllLayers", all}});
    ASSERT_TRUE(r) << r.error().message();
    const auto px = layer_pixels(s).rgba(48, 48);
    if (all) {
      EXPECT_GT(px[3], 0.9f);
      EXPECT_NEAR(px[0], px[2], 0.1f);
    } else {
      EXPECT_EQ(px[3], 0.0f);
    }
  }
}

}  // namespace
}  // namespace ostrel::cmds::retouch_cmds

namespace ostrel::cmds::retouch_cmds {
namespace {

TEST(SpotHealing, AMaskTargetIsReadFromTheMaskEvenWhenSamplingAllLayers) {
  // White around a black spot: healed from the mask it turns white; the grey stripes of the
  // composite would leave it grey.
  Session s;
  open(s);
  doc::LayerMask mask = doc::LayerMask::reveal_all();
  const float black[1] = {0};
  mask.surface.fill_rect({46, 46, 51, 51}, black);
  doc_of(s).layers.back().mask = std::move(mask);
  auto r = s.execute(
      SPOT, Value{{"points", dab(48.5, 48.5)}, {"size", 12}, {"target", "mask"}, {"sampleAllLayers", true}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_GT(doc_of(s).layers.back().mask->value(48, 48), 0.95f);
}

TEST(SpotHealing, AnEnormousStrokeIsRefusedBeforeAnyBuffer) {
  Session s;
  s.add_document(doc::Document("Untitled", 200000, 200000, color::ColorMode::Rgb, color::SampleType::U8),
                 std::nullopt);
  doc_of(s).layers.push_back(engine::test::pixel_layer("Layer 1"));
  s.active_doc()->active = doc_of(s).layers.back().id;
  const std::size_t before = steps(s);
  auto r =
      s.execute(SPOT, Value{{"points", Value::array({Value::array({0, 0}), Value::array({199999, 199999})})},
                            {"size", 5000}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("not enough memory for the Spot Healing Brush stroke"))
      << r.error().message();
  EXPECT_EQ(steps(s), before);
}

}  // namespace
}  // namespace ostrel::cmds::retouch_cmds
