// The Remove tool through the session: its region, loops, selection, sampling, new layers and
// refusals, and the background job.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ostrel/base/json.hpp"
#include "ostrel/color/layer_mode.hpp"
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

constexpr std::string_view REMOVE = "paint.remove";

// The values stay within 0.4 to 0.6, far from the 0.05 of the dark square, so a filled pixel can
// be told from one left dark even with a loose tolerance.
float stripe(std::int32_t x, std::int32_t y) {
  return 0.5f + 0.1f * std::sin(0.4f * static_cast<float>(x + y));
}

// A 200 × 200 document of soft diagonal stripes with a dark square over [90, 110)².
void open(Session& s, color::ColorMode mode = color::ColorMode::Rgb, std::uint32_t size = 200) {
  doc::Document d("Untitled", size, size, mode, color::SampleType::U8);
  // The layer has an alpha channel after its colour channels: four in all for RGB, five for CMYK.
  const color::PixelFormat format{color::layer_mode(mode), color::SampleType::U8, true};
  doc::Layer layer = doc::Layer::raster("Layer 1", format);
  raster::Surface& px = *layer.content.raster();
  const std::size_t c = format.channels();
  std::vector<float> samples(std::size_t{size} * size * c);
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      const bool dark = x >= 90 && x < 110 && y >= 90 && y < 110;
      // Samples are interleaved by pixel with alpha last, so the loop stops one short of `c` and
      // the line after it sets alpha to 1.
      for (std::size_t k = 0; k + 1 < c; ++k)
        samples[(y * size + x) * c + k] =
            dark ? 0.05f : stripe(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      samples[(y * size + x) * c + c - 1] = 1.0f;
    }
  px.write_region(geom::Rect::from_size(size, size), samples);
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
}

// Index 0 is the bottom layer; layers added later follow it. The reference is to the live surface,
// so tests copy it when they need the state before a command.
raster::Surface& layer_pixels(Session& s, std::size_t index = 0) {
  return *doc_of(s).layers[index].content.raster();
}

// A stroke of a single point, usable as `points` or as one entry of `strokes`.
Value dab(double x, double y) {
  return Value::array({Value::array({x, y})});
}

// A ring of points around (cx, cy).
Value ring(double cx, double cy, double r) {
  // 65 points for 64 steps: the last one comes back to the angle of the first, which closes the
  // ring.
  Value points = Value::array();
  for (int k = 0; k <= 64; ++k) {
    const double a = k * 2 * std::numbers::pi / 64;
    points.push_back(Value::array({cx + r * std::cos(a), cy + r * std::sin(a)}));
  }
  return points;
}

// The damage, given as x, y, width and height, is the stroke's rectangle clipped to the canvas,
// grown by a margin and clipped again. The margin is three quarters of the longer side but at
// least 32: for 14 pixels that is 10, so 32 applies and 93 - 32 = 61, with a width of 14 + 64 =
// 78.
TEST(Remove, RegionAroundTheStroke) {
  struct Case {
    Value points;
    double size;
    Value damage;
  };
  const Case cases[] = {
      // half 7: stroke [93, 107)², margin 32.
      {dab(100, 100), 10, Value::array({61, 61, 78, 78})},
      // Stroke [43, 143) × [43, 103), 100 × 60: margin 75, clipped to the canvas.
      {Value::array({Value::array({50, 50}), Value::array({136, 96})}), 10, Value::array({0, 0, 200, 178})},
      // Clipped first to [143, 200)², so the margin is ⌊3 × 57 / 4⌋ = 42.
      {Value::array({Value::array({150, 150}), Value::array({236, 196})}), 10,
       Value::array({101, 101, 99, 99})},
      // Partly off the canvas: clipped.
      {dab(-2, 100), 10, Value::array({0, 61, 37, 78})},
  };
  for (const Case& c : cases) {
    Session s;
    open(s);
    auto r = s.execute(REMOVE, Value{{"points", c.points}, {"size", c.size}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["damage"], c.damage) << c.points.dump();
  }
}

// All cases share one session, so a single step recorded by any of them would show in the count at
// the end. The size limit is checked on the stroke before it is clipped to the 200 × 200 canvas:
// (5000 + 14) × (4000 + 14) = 20126196.
TEST(Remove, RefusalsLeaveTheDocumentAlone) {
  Session s;
  open(s);
  const std::size_t before = steps(s);
  const std::pair<Value, std::string> cases[] = {
      {Value{{"points", dab(10, 10)}, {"strokes", 3}}, "`strokes` is a list of point lists"},
      {Value{{"points", dab(10, 10)}, {"strokes", Value::array()}}, "`strokes` is empty"},
      {Value{{"strokes", Value::array({Value::array({"x"})})}}, "`points` is empty"},
      {Value{{"points", dab(-500, -500)}, {"size", 10}}, "the stroke is outside the canvas"},
      {Value{{"points", Value::array({Value::array({0, 0}), Value::array({5000, 4000})})}, {"size", 10}},
       "the stroke is too large to remove (20126196 pixels, at most 16777216)"},
      // A loop along the canvas border encloses everything: nothing is left to copy from.
      {Value{{"points", Value::array({Value::array({2, 2}), Value::array({198, 2}), Value::array({198, 198}),
                                      Value::array({2, 198}), Value::array({2, 2})})},
             {"size", 10}},
       "nothing is left around the stroke to fill it from"},
  };
  for (const auto& [params, text] : cases) {
    auto r = s.execute(REMOVE, params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error().message(), "invalid parameters for `paint.remove`: " + text);
  }
  EXPECT_EQ(steps(s), before);
}

// The ring of radius 22 passes clear of the dark square, whose corners are about 14 pixels from
// the centre. The square can thus vanish only by being enclosed, and with `closeLoops` off it must
// stay dark.
TEST(Remove, LoopsRemoveWhatTheyEnclose) {
  for (const bool close : {true, false}) {
    Session s;
    open(s);
    auto r = s.execute(REMOVE, Value{{"points", ring(100, 100, 22)}, {"size", 4}, {"closeLoops", close}});
    ASSERT_TRUE(r) << r.error().message();
    const auto centre = layer_pixels(s).rgba(100, 100);
    if (close) {
      // The fill is synthesised from the surroundings, so it is only required to be near the
      // stripes. The lowest value that passes is above 0.27, so the old 0.05 can't.
      EXPECT_NEAR(centre[0], stripe(100, 100), 0.12f);
    } else {
      EXPECT_NEAR(centre[0], 0.05f, 0.01f);
    }
    // Far from the stroke nothing changed.
    EXPECT_NEAR(layer_pixels(s).rgba(10, 10)[0], stripe(10, 10), 0.003f);
  }
}

TEST(Remove, TheSelectionKeepsTheHoleInside) {
  Session s;
  open(s);
  // One grey channel holds the coverage, 1 for selected. Pixels outside the filled square count as
  // unselected.
  raster::Surface selection(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  const float on[1] = {1};
  selection.fill_rect({0, 0, 50, 50}, on);
  doc_of(s).selection = selection;
  const std::size_t before = steps(s);
  // The dab lies wholly outside the selected [0, 50)², so no pixel may change and the command
  // refuses instead of recording an empty step.
  auto outside = s.execute(REMOVE, Value{{"points", dab(100, 100)}, {"size", 10}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(
      outside.error().message(),
      "invalid parameters for `paint.remove`: the stroke doesn't cover anything that can change (check the "
      "selection)");
  EXPECT_EQ(steps(s), before);
  // A stroke across the selection's edge changes only the selected part.
  auto across = s.execute(
      REMOVE, Value{{"points", Value::array({Value::array({40, 30}), Value::array({60, 30})})}, {"size", 6}});
  ASSERT_TRUE(across) << across.error().message();
  // Column 55 is under the stroke but beyond the selection's edge at 50, so it keeps its stripe
  // value; 0.003 allows for 8-bit rounding.
  EXPECT_NEAR(layer_pixels(s).rgba(55, 30)[0], stripe(55, 30), 0.003f);
}

TEST(Remove, TwoStrokesAreOneStep) {
  Session s;
  open(s);
  const std::size_t before = steps(s);
  // The joined rectangle is [93, 157) × [33, 107). Grown by 55, it starts at column 38 and is cut
  // at 200, giving a width of 162; its top at -22 is cut to 0 and its bottom is 162.
  auto r = s.execute(REMOVE, Value{{"strokes", Value::array({dab(100, 100), dab(150, 40)})}, {"size", 10}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(steps(s), before + 1);
  // Both rectangles [93, 107)² and [143, 157) × [33, 47) joined, margin ⌊3 × 74 / 4⌋ = 55.
  EXPECT_EQ((*r)["damage"], Value::array({38, 0, 162, 162}));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Remove");
}

TEST(Remove, NewLayerAndSampleAllLayers) {
  {
    // The fill goes to a new layer above; the target stays as it was.
    Session s;
    open(s);
    // A copy, not a reference, so that the comparison below can notice a change in the target.
    const raster::Surface before = layer_pixels(s);
    auto r = s.execute(REMOVE, Value{{"points", dab(100, 100)}, {"size", 30}, {"newLayer", true}});
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(doc_of(s).layers.size(), 2u);
    EXPECT_EQ(layer_pixels(s, 0), before);
    const doc::Layer& made = doc_of(s).layers[1];
    EXPECT_EQ((*r)["layer"], made.id.value);
    // The new layer also becomes the active one, so a following command would work on it.
    EXPECT_EQ(s.active_doc()->active, made.id);
    EXPECT_EQ(made.name, "Layer 2");
    EXPECT_GT(made.content.raster()->rgba(100, 100)[3], 0.99f);
    // (70, 70) lies outside the dab but within the margin around it. The new layer must receive
    // the filled hole alone, not the surroundings that were read to fill it.
    EXPECT_EQ(made.content.raster()->rgba(70, 70)[3], 0.0f);
  }
  for (const bool all : {false, true}) {
    // An empty layer on top: with all layers sampled the fill comes from the stripes; without, the
    // target is transparent throughout and nothing is recorded.
    Session s;
    open(s);
    doc_of(s).layers.push_back(engine::test::pixel_layer("Empty"));
    // The command works on the active layer, so the empty layer has to be made active after it is
    // added.
    s.active_doc()->active = doc_of(s).layers.back().id;
    const std::size_t before = steps(s);
    auto r = s.execute(REMOVE, Value{{"points", dab(40, 40)}, {"size", 10}, {"sampleAllLayers", all}});
    ASSERT_TRUE(r) << r.error().message();
    if (all) {
      EXPECT_EQ(steps(s), before + 1);
      EXPECT_NEAR(layer_pixels(s, 1).rgba(40, 40)[0], stripe(40, 40), 0.12f);
    } else {
      // Filling transparency from transparency is a success without effect: the whole result is
      // this one key, and no history step is added.
      EXPECT_EQ(*r, (Value{{"changed", false}}));
      EXPECT_EQ(steps(s), before);
    }
  }
}

TEST(Remove, NewLayerOfACmykDocumentHasFiveChannels) {
  Session s;
  open(s, color::ColorMode::Cmyk, 120);
  auto r = s.execute(REMOVE, Value{{"points", dab(60, 60)}, {"size", 10}, {"newLayer", true}});
  ASSERT_TRUE(r) << r.error().message();
  const raster::Surface& made = *doc_of(s).layers.back().content.raster();
  // Four inks and alpha. The alpha is therefore sample 4, and `read_pixel` is given a buffer of
  // five to reach it.
  EXPECT_EQ(made.format().channels(), 5u);
  std::vector<float> px(5);
  made.read_pixel(30, 30, px);
  EXPECT_EQ(px[4], 0.0f);
  made.read_pixel(60, 60, px);
  EXPECT_GT(px[4], 0.99f);
}

TEST(Remove, RunsAsABackgroundJob) {
  Session s;
  open(s);
  // The last argument, true, asks for a background run. The kind is asserted before `job` is used,
  // and `wait_job` then delivers the result: the same damage as for this dab in
  // RegionAroundTheStroke.
  auto started = s.dispatch(REMOVE, Value{{"points", dab(100, 100)}, {"size", 10}}, true);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_EQ(started->kind, engine::Dispatched::Kind::Job);
  auto done = s.wait_job(started->job);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ((*done)["damage"], Value::array({61, 61, 78, 78}));
}

TEST(Remove, AMaskTargetIsFilledInPlaceWhateverNewLayerSays) {
  Session s;
  open(s);
  // The mask starts fully revealing, so the black square is the blemish and the white around it
  // the material for the fill. The centre must end close to 1.
  doc::LayerMask mask = doc::LayerMask::reveal_all();
  const float black[1] = {0};
  mask.surface.fill_rect({95, 95, 105, 105}, black);
  doc_of(s).layers[0].mask = std::move(mask);
  auto r = s.execute(REMOVE,
                     Value{{"points", dab(100, 100)}, {"size", 14}, {"target", "mask"}, {"newLayer", true}});
  ASSERT_TRUE(r) << r.error().message();
  // A mask fill has no place on a new pixel layer, so `newLayer` is ignored without an error: no
  // layer is reported and none is added.
  EXPECT_FALSE(r->contains("layer"));
  EXPECT_EQ(doc_of(s).layers.size(), 1u);
  EXPECT_GT(doc_of(s).layers[0].mask->value(100, 100), 0.95f);
}

TEST(Remove, ACancelledJobChangesNothing) {
  Session s;
  // The large canvas and the stroke 800 pixels long give the job a lot of work, since the cancel
  // has to arrive before it finishes.
  open(s, color::ColorMode::Rgb, 1200);
  const std::size_t before = steps(s);
  const raster::Surface pixels = layer_pixels(s);
  auto started = s.dispatch(
      REMOVE,
      Value{{"points", Value::array({Value::array({200, 600}), Value::array({1000, 600})})}, {"size", 60}},
      true);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_EQ(started->kind, engine::Dispatched::Kind::Job);
  EXPECT_TRUE(s.cancel_job(started->job));
  // Cancelling doesn't replace the wait: the outcome still arrives through `wait_job`, as the
  // cancelled error, and only then are the history and the pixels compared.
  auto done = s.wait_job(started->job);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), engine::EngineError::cancelled());
  EXPECT_EQ(steps(s), before);
  EXPECT_EQ(layer_pixels(s), pixels);
}

}  // namespace
}  // namespace ostrel::cmds::retouch_cmds
