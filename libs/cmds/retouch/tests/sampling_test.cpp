// Clone Stamp, Healing Brush and History Brush through the session, and the parameters, sources
// and result helpers every retouch tool shares.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "clone_source.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"
#include "retouch_cmds.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::retouch_cmds {
namespace {

using engine::test::doc_of;
using engine::test::error_of;
using engine::test::steps;

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using engine::Session;
using geom::Rect;

// Opaque colours whose channels are 0 or 1 survive storage in eight bits exactly, so tests on this
// format can compare such pixels with EXPECT_EQ. Values in between, like 0.3, are rounded and need
// a tolerance.
const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};

// Reaches into the last layer in the list, which is the topmost one, and dereferences its raster
// without a check. It is only usable while that layer holds pixels. The tests call it again after
// each command instead of keeping the reference.
raster::Surface& pixels(Session& s) {
  return *doc_of(s).layers.back().content.raster();
}

// A 64 × 32 document with one pixel layer: the left half `left`, the right half `right`.
void open(Session& s, std::array<float, 4> left, std::array<float, 4> right,
          const PixelFormat& format = kRgba8) {
  // The document stays 8-bit RGB whatever `format` says; only the layer follows the parameter.
  doc::Document d("Untitled", 64, 32, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 1", format);
  // Rectangles are given by their edges, left, top, right, bottom, with the last two excluded.
  // Column 31 is therefore the last `left` one and column 32 the first `right` one, and many
  // offsets below are chosen to cross that border.
  layer.content.raster()->fill_rect({0, 0, 32, 32}, left);
  layer.content.raster()->fill_rect({32, 0, 64, 32}, right);
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
}

// The outer array is the list of points and the inner one a single point, so this is the smallest
// valid `points` value.
Value dot(double x, double y) {
  return Value::array({Value::array({x, y})});
}

const std::array<float, 4> kRed{1, 0, 0, 1};
const std::array<float, 4> kBlue{0, 0, 1, 1};

// ---- Shared parameters ----

TEST(RetouchParams, PointsSizesAndPercentages) {
  Session s;
  open(s, kRed, kBlue);
  // One request mixes good and bad values, because parsing repairs or ignores these instead of
  // refusing them. Of the four entries in `points`, "x" is no array and [5] has no second
  // coordinate, so both are dropped and [10, 10] and [20, 20, 0.5] remain.
  auto parsed = parse_brush(s,
                            Value{{"points", Value::array({Value::array({10, 10}), "x", Value::array({5}),
                                                           Value::array({20, 20, 0.5})})},
                                  {"size", 0},
                                  {"hardness", 150},
                                  {"spacing", 0},
                                  {"opacity", 0},
                                  {"layer", "Background"}},
                            "paint.cloneStamp");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->stroke.points.size(), 2u);
  // A point without a third value gets full pressure; the second surviving point brings its own
  // 0.5.
  EXPECT_EQ(parsed->stroke.points[0].pressure, 1.0f);
  EXPECT_EQ(parsed->stroke.points[1].pressure, 0.5f);
  // Out-of-range numbers are pulled to the nearest limit: size 0 becomes 1 px and hardness 150 %
  // becomes 1.0. Spacing and opacity of 0 become 1 %, so neither ever reaches the brush as zero.
  EXPECT_EQ(parsed->stroke.brush.size, 1.0f);
  EXPECT_EQ(parsed->stroke.brush.hardness, 1.0f);
  EXPECT_FLOAT_EQ(parsed->stroke.brush.spacing, 0.01f);
  EXPECT_FLOAT_EQ(parsed->stroke.brush.opacity, 0.01f);
  // A `layer` that is a string is not looked up by name. The request falls back to the active
  // layer.
  EXPECT_EQ(parsed->layer, s.active_doc()->active);
  auto channel = parse_brush(s, Value{{"points", dot(1, 1)}, {"target", "quickMask"}}, "paint.cloneStamp");
  ASSERT_TRUE(channel);
  // With the quick mask as target the stroke belongs to no layer, so `layer` stays empty and
  // callers must not assume it is set.
  EXPECT_FALSE(channel->layer);
  // The coordinate limit is inclusive: 1000000 parses here, while 1000000.5 is refused in the next
  // test.
  EXPECT_TRUE(parse_brush(s, Value{{"points", dot(1000000, 0)}}, "paint.cloneStamp"));
}

// Every row runs through both tools, which must give the same text apart from the command id. The
// rows share one session, so the step count and the pixel read after the loops cover all the
// refusals together.
TEST(RetouchParams, RefusalsChangeNothing) {
  Session s;
  open(s, kRed, kBlue);
  const std::size_t before = steps(s);
  // The rows with a bad `mode` or `sampleLayer` carry this offset so that a missing source cannot
  // be the complaint. The rows with bad points or a bad size go without it, which pins that those
  // checks are reported before the one for the source.
  const Value off = Value::array({1, 1});
  const std::pair<Value, std::string> cases[] = {
      {Value{{"points", Value::object()}}, "missing `points`"},
      {Value::object(), "missing `points`"},
      {Value{{"points", Value::array({"x"})}}, "`points` is empty"},
      {Value{{"points", dot(1000000.5, 0)}}, "point coordinates must be finite and within ±1000000"},
      {Value{{"points", dot(1, 1)}, {"size", 6000}}, "brush size must be finite and at most 5000 px"},
      {Value{{"points", dot(1, 1)}, {"mode", "nope"}, {"offset", off}}, "unknown blend mode `nope`"},
      {Value{{"points", dot(1, 1)}, {"sampleLayer", "All"}, {"offset", off}},
       "unknown sampleLayer `All` (current|currentAndBelow|all)"},
      {Value{{"points", dot(1, 1)}},
       "missing `source` ([x,y]) or `offset` ([dx,dy]); or set one with cloneSource.set"},
  };
  for (const char* id : {"paint.cloneStamp", "paint.healingBrush"}) {
    for (const auto& [params, text] : cases) {
      auto r = s.execute(id, params);
      ASSERT_FALSE(r) << id << " " << params.dump();
      EXPECT_EQ(r.error().message(), fmt::format("invalid parameters for `{}`: {}", id, text))
          << params.dump();
    }
  }
  EXPECT_EQ(steps(s), before);
  EXPECT_EQ(pixels(s).rgba(10, 10), kRed);
}

TEST(RetouchParams, BlendModesDamageAndClamping) {
  // The word is accepted with a capital letter. A `mode` that is not a string, such as 3 in the
  // next line, is not an error and means Normal, unlike an unknown word, which is refused.
  EXPECT_EQ(*blend_param(Value{{"mode", "Multiply"}}, "x"), color::blend::BlendMode::Multiply);
  EXPECT_EQ(*blend_param(Value{{"mode", 3}}, "x"), color::blend::BlendMode::Normal);
  // The rectangle goes in as edges and comes out as [x, y, width, height]. Its right edge 3 lies
  // left of 5, so the width would be -2 and is reported as 0; the height is 9 - 5 = 4.
  EXPECT_EQ(damage_json(Rect{5, 5, 3, 9}), Value::array({5, 5, 0, 4}));
  // Float colour may exceed 1, so 1.7 is kept, but negative values and NaN become 0. Alpha is held
  // to 0..1 even here, which turns 1.3 into 1.
  std::vector<float> f{1.7f, -0.2f, NAN, 1.3f};
  clamp_samples(PixelFormat{ColorMode::Rgb, SampleType::F32, true}, f);
  EXPECT_EQ(f, (std::vector<float>{1.7f, 0.0f, 0.0f, 1.0f}));
  // An integer format has no room above 1, so the same 1.7 is cut to 1 this time.
  std::vector<float> b{1.7f, -0.2f, 0.5f, 1.3f};
  clamp_samples(kRgba8, b);
  EXPECT_EQ(b, (std::vector<float>{1.0f, 0.0f, 0.5f, 1.0f}));
}

TEST(RetouchParams, CurrentAndBelowHidesWhatIsAboveTheLayer) {
  // Bottom: a group holding "child" (green) under two siblings; above the group a layer "top".
  doc::Document d("Untitled", 8, 8, ColorMode::Rgb, SampleType::U8);
  auto filled = [](std::string name, std::array<float, 4> c) {
    doc::Layer l = doc::Layer::raster(std::move(name), kRgba8);
    l.content.raster()->fill_rect({0, 0, 8, 8}, c);
    return l;
  };
  // Children are listed from bottom to top, so `child` lies under both siblings. Each of them is
  // opaque and would hide its green completely if it were composited.
  d.layers.push_back(engine::test::group_layer(
      "group", {filled("child", {0, 1, 0, 1}), filled("sib1", {1, 0, 0, 1}), filled("sib2", {0, 0, 1, 1})}));
  d.layers.push_back(filled("top", {1, 1, 1, 1}));
  const doc::LayerId child = engine::test::id_of(d, "child");
  // Pure green can only come out if the siblings inside the group and the layer above the group
  // are both left out. Hiding just the layers after the target in its own list would still let
  // `top` through.
  auto below = composite_region(d, child, SampleLayers::CurrentAndBelow, {0, 0, 2, 2}, kRgba8);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->channels, 4u);
  EXPECT_NEAR(below->pixels[1], 1.0f, 1e-6);
  EXPECT_NEAR(below->pixels[0], 0.0f, 1e-6);
  auto all = composite_region(d, child, SampleLayers::All, {0, 0, 2, 2}, kRgba8);
  ASSERT_TRUE(all);
  // Red and blue are checked because green is 1 in both `child` and the white `top`. Only the
  // other two channels tell the full composite from the partial one.
  EXPECT_NEAR(all->pixels[0], 1.0f, 1e-6);
  EXPECT_NEAR(all->pixels[2], 1.0f, 1e-6);
}

TEST(RetouchParams, AnAdjustmentLayerWithoutAMaskDisablesTheTools) {
  Session s;
  open(s, kRed, kBlue);
  ASSERT_TRUE(s.execute("layer.newAdjustmentLayer.hueSaturation", Value{{"hue", 10}}));
  // Without its mask the adjustment layer has neither pixels nor a mask to paint on, and that is
  // the state whose reason is checked here.
  doc_of(s).layers.back().mask.reset();
  EXPECT_EQ(s.disabled_reason_with("paint.cloneStamp", Value::object()),
            "active layer is an Adjustment layer, not a pixel layer");
}

// ---- Clone Stamp ----

TEST(CloneStamp, CopiesFromTheOffsetAsOneStep) {
  Session s;
  open(s, kRed, kBlue);
  const std::size_t before = steps(s);
  auto r = s.execute("paint.cloneStamp",
                     Value{{"points", Value::array({Value::array({10, 10}), Value::array({14, 10})})},
                           {"size", 6},
                           {"hardness", 100},
                           {"offset", Value::array({30, -5})}});
  // The offset is added to a destination point to find its source: (12, 10) + (30, -5) = (42, 5).
  ASSERT_TRUE(r) << error_of(r);
  // Two points still make a single stroke, hence a single history step that one undo takes back.
  EXPECT_EQ(steps(s), before + 1);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Clone Stamp");
  EXPECT_EQ((*r)["offset"], Value::array({30, -5}));
  EXPECT_EQ((*r)["aligned"], true);
  // An aligned stroke keeps its offset, so there is no separate start to report for the next one
  // and the key is present but null.
  EXPECT_TRUE((*r)["nextSource"].is_null());
  const Value& damage = (*r)["damage"];
  ASSERT_EQ(damage.size(), 4u);
  // A 6 px brush reaches 3 px around its path from x = 10 to x = 14, that is from 7 to 17. The
  // checks allow a larger rectangle but not a smaller one, since a smaller one would leave changed
  // pixels unreported.
  EXPECT_LE(damage[0].get<int>(), 7);
  EXPECT_GE(damage[0].get<int>() + damage[2].get<int>(), 17);
  // The result gives x, y, width and height while the document keeps edges, so width and height
  // are added to the origin before the two are compared.
  EXPECT_EQ(s.active_doc()->damage.rect,
            (Rect{damage[0].get<int>(), damage[1].get<int>(), damage[0].get<int>() + damage[2].get<int>(),
                  damage[1].get<int>() + damage[3].get<int>()}));
  // (12, 10) sampled (42, 5) in the blue half; (3, 10) is outside the brush.
  EXPECT_EQ(pixels(s).rgba(12, 10), kBlue);
  EXPECT_EQ(pixels(s).rgba(3, 10), kRed);
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(pixels(s).rgba(12, 10), kRed);
}

TEST(CloneStamp, NotAlignedReportsWhereTheNextStrokeSamples) {
  Session s;
  open(s, kRed, kBlue);
  auto given = s.execute("paint.cloneStamp", Value{{"points", dot(10, 10)},
                                                   {"offset", Value::array({30, 0})},
                                                   {"source", Value::array({41, 12})},
                                                   {"aligned", false}});
  ASSERT_TRUE(given) << error_of(given);
  // The offset wins over the source; the source is still what a next stroke starts from.
  EXPECT_EQ((*given)["offset"], Value::array({30, 0}));
  // The next start is the given source, not the first point plus the offset, which would be (40,
  // 10).
  EXPECT_EQ((*given)["nextSource"], Value::array({41, 12}));
  auto from_first =
      s.execute("paint.cloneStamp",
                Value{{"points", dot(10.25, 10)}, {"offset", Value::array({30.4, 0})}, {"aligned", false}});
  ASSERT_TRUE(from_first);
  // The offset is rounded to whole pixels first, from 30.4 to 30, and then added to the unrounded
  // first point: 10.25 + 30 = 40.25.
  EXPECT_EQ((*from_first)["nextSource"], Value::array({40.25, 10.0}));
  auto odd = s.execute("paint.cloneStamp",
                       Value{{"points", dot(10, 10)}, {"offset", Value::array({30, 0})}, {"aligned", 0}});
  // 0 is not taken as false. A number in place of the boolean stops the stroke, whereas leaving
  // `aligned` out gives true, as the last request shows.
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "invalid parameters for `paint.cloneStamp`: `aligned` must be a boolean, not 0");
  auto plain = s.execute("paint.cloneStamp", Value{{"points", dot(10, 10)}, {"offset", Value::array({30, 0})}});
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["aligned"], true);
}

TEST(CloneStamp, ASelectionLimitsThePixelsButNotTheDamage) {
  Session s;
  open(s, kRed, kBlue);
  // The selection is a surface with one grey channel and no alpha, so its fill value below has a
  // single component. Columns 0 to 11 are selected and the rest stays at zero.
  raster::Surface selection({ColorMode::Grayscale, SampleType::U8, false});
  const float on[1] = {1.0f};
  selection.fill_rect({0, 0, 12, 32}, on);
  doc_of(s).selection = std::move(selection);
  auto r = s.execute(
      "paint.cloneStamp",
      Value{{"points", dot(12, 10)}, {"size", 10}, {"hardness", 100}, {"offset", Value::array({30, 0})}});
  ASSERT_TRUE(r) << error_of(r);
  // The 10 px dab at x = 12 reaches from about 7 to 17. Pixel 10 is selected and takes the blue
  // from x = 40; pixel 14 is under the brush too but outside the selection, so it stays red.
  EXPECT_EQ(pixels(s).rgba(10, 10), kBlue);
  EXPECT_EQ(pixels(s).rgba(14, 10), kRed);
  // Only about five columns can change, yet the reported width is that of the whole dab. Damage is
  // the area the brush touched, not the set of altered pixels.
  EXPECT_GE((*r)["damage"][2].get<int>(), 9);
}

TEST(CloneStamp, SamplesTheLayersWhenAsked) {
  Session s;
  open(s, kRed, kRed);
  // A second layer, blue over the right half only, becomes the active layer's neighbour above.
  doc::Layer upper = doc::Layer::raster("upper", kRgba8);
  upper.content.raster()->fill_rect({32, 0, 64, 32}, kBlue);
  // Taken before the second layer is added, because `back()` means that layer afterwards. The
  // strokes name this id explicitly and so do not depend on which layer is active.
  const doc::LayerId base = doc_of(s).layers.back().id;
  doc_of(s).layers.push_back(std::move(upper));
  const Value stroke{{"points", dot(10, 10)},
                     {"size", 4},
                     {"hardness", 100},
                     {"offset", Value::array({30, 0})},
                     {"layer", base.value}};
  Value all = stroke;
  all["sampleLayer"] = "all";
  ASSERT_TRUE(s.execute("paint.cloneStamp", all));
  // (10, 10) samples (40, 10), where the layer itself is red and the one above it is blue. Blue
  // proves that the composite was read, while the paint still went to the lower layer.
  EXPECT_EQ(doc_of(s).layers.front().content.raster()->rgba(10, 10), kBlue);
  Value below = stroke;
  below["sampleLayer"] = "currentAndBelow";
  // The first dab has already turned (10, 10) blue, so this one is set 10 px lower, clear of it.
  // Red there means the blue layer above was left out of the sample.
  below["points"] = dot(10, 20);
  ASSERT_TRUE(s.execute("paint.cloneStamp", below));
  EXPECT_EQ(doc_of(s).layers.front().content.raster()->rgba(10, 20), kRed);
}

TEST(CloneStamp, AnEnormousTransformedSourceIsRefusedBeforeReading) {
  Session s;
  open(s, kRed, kBlue);
  const std::size_t before = steps(s);
  // Shrinking the source makes each destination pixel stand for many source pixels, so the area to
  // read is far larger than the 200 px brush. The estimate has to stop the stroke before that area
  // is allocated.
  auto r = s.execute("paint.cloneStamp", Value{{"points", dot(20, 16)},
                                               {"size", 200},
                                               {"offset", Value::array({1, 0})},
                                               {"scale", Value::array({0.1, 0.1})}});
  ASSERT_FALSE(r);
  // Just this part of the message is matched, so whatever text surrounds it may change freely.
  EXPECT_NE(r.error().message().find("not enough memory for the Clone Stamp stroke"), std::string::npos)
      << r.error().message();
  EXPECT_EQ(steps(s), before);
}

TEST(CloneStamp, AFlippedSourceMirrorsAroundTheSourcePoint) {
  Session s;
  open(s, kRed, kBlue);
  // Mirrored horizontally about x = 32: (30, 10) samples (34, 10).
  auto r = s.execute("paint.cloneStamp", Value{{"points", dot(30.5, 10.5)},
                                               {"size", 3},
                                               {"hardness", 100},
                                               {"source", Value::array({33.5, 10.5})},
                                               {"flipH", true}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(pixels(s).rgba(30, 10), kBlue);
}

// ---- Healing Brush ----

TEST(HealingBrush, KeepsTheDestinationColourAtTheEdge) {
  // The source is the destination plus a constant: healing gives the destination's colour back,
  // where cloning would bring the source's.
  Session s;
  open(s, {0.3f, 0.3f, 0.3f, 1}, {0.6f, 0.6f, 0.6f, 1});
  const std::size_t before = steps(s);
  auto r = s.execute(
      "paint.healingBrush",
      Value{{"points", dot(14, 16)}, {"size", 10}, {"hardness", 100}, {"offset", Value::array({32, 0})}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(steps(s), before + 1);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Healing Brush");
  EXPECT_EQ((*r)["offset"], Value::array({32, 0}));
  // All three columns lie inside the dab, which spans about 9 to 19. The value 0.3 falls between
  // two 8-bit levels (0.3 × 255 = 76.5), so a tolerance of one and a half levels is needed. A
  // plain clone would leave 0.6.
  for (std::int32_t x : {11, 14, 17}) EXPECT_NEAR(pixels(s).rgba(x, 16)[0], 0.3f, 1.5f / 255) << x;
  // V is the coverage rectangle grown by 2.
  EXPECT_LE((*r)["damage"][0].get<int>(), 7);
}

TEST(HealingBrush, HealRegionSolvesOnlyAroundTheMask) {
  paint::Region dst, src;
  dst.rect = src.rect = {0, 0, 5, 4};
  dst.channels = src.channels = 1;
  // 5 × 4 pixels with one channel make 20 samples. Both regions are flat, so the source has no
  // detail to carry over and the healed value must equal the surrounding destination.
  dst.pixels.assign(20, 0.25f);
  src.pixels.assign(20, 0.75f);
  std::vector<std::uint8_t> mask(20, 0);
  // With nothing masked there is nothing to solve, and the destination must come back bit for bit,
  // not merely close.
  EXPECT_EQ(heal_region(kRgba8, src, dst, mask).pixels, dst.pixels);
  // One pixel on the left edge: the ring exists on the inner sides only, all of the destination.
  mask[1 * 5 + 0] = 1;
  const paint::Region one =
      heal_region(PixelFormat{ColorMode::Grayscale, SampleType::F32, false}, src, dst, mask);
  // Index 5 is row 1, column 0. Its neighbours above, below and to the right are all 0.25, and the
  // missing one on the left must not be read or counted as zero.
  EXPECT_NEAR(one.pixels[5], 0.25f, 1e-5);
  EXPECT_EQ(one.rect, dst.rect);
}

TEST(HealingBrush, TheSamePixelsForAnyThreadCount) {
  std::vector<std::vector<float>> results;
  for (std::size_t threads : {1, 2, 16}) {
    // Declared before the session and inside the loop, so each round runs its whole stroke under
    // its own limit.
    base::WorkerLimit limit(threads);
    Session s;
    open(s, {0.3f, 0.5f, 0.2f, 1}, {0.6f, 0.1f, 0.9f, 1});
    // Every second row of the source half gets another colour and a partial alpha. That gives the
    // solver strong differences to work on; with flat colours a dependence on thread order could
    // go unnoticed.
    for (std::int32_t y = 0; y < 32; y += 2) {
      pixels(s).fill_rect({32, y, 64, y + 1}, std::array<float, 4>{0.8f, 0.2f, 0.4f, 0.7f});
    }
    auto r = s.execute("paint.healingBrush",
                       Value{{"points", Value::array({Value::array({4, 16}), Value::array({28, 16})})},
                             {"size", 70},
                             {"hardness", 60},
                             {"offset", Value::array({32, 0})}});
    ASSERT_TRUE(r) << error_of(r);
    results.push_back(pixels(s).read_region({0, 0, 64, 32}));
  }
  // The comparison is exact on floats. Work must therefore be split so that neither the results
  // nor the order of additions depend on the number of threads; a tolerance here would hide that.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// ---- History Brush ----

TEST(HistoryBrush, PaintsBackTheOldestState) {
  Session s;
  open(s, kRed, kBlue);
  ASSERT_TRUE(s.execute(
      "paint.cloneStamp",
      Value{{"points", dot(10, 10)}, {"size", 8}, {"hardness", 100}, {"offset", Value::array({30, 0})}}));
  // An ASSERT, because painting back proves nothing unless the clone really changed this pixel
  // first.
  ASSERT_EQ(pixels(s).rgba(10, 10), kBlue);
  const std::size_t before = steps(s);
  auto r = s.execute("paint.historyBrush", Value{{"points", dot(10, 10)}, {"size", 8}, {"hardness", 100}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(steps(s), before + 1);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "History Brush");
  // No `state` was given, so the brush reads the oldest held state, the document as it was before
  // the clone.
  EXPECT_EQ(pixels(s).rgba(10, 10), kRed);
  ASSERT_TRUE(r->contains("damage"));
}

TEST(HistoryBrush, ChoosesTheStateAndRefusesOnesThatDoNotExist) {
  Session s;
  open(s, kRed, kBlue);
  ASSERT_TRUE(s.execute(
      "paint.cloneStamp",
      Value{{"points", dot(10, 10)}, {"size", 8}, {"hardness", 100}, {"offset", Value::array({30, 0})}}));
  // The clone left one held state, number 0. The number equal to the held count stands for the
  // current document, which is 1 at this point.
  const std::size_t held = s.active_doc()->history.undo_entries().size();
  ASSERT_EQ(held, 1u);
  // "state": n paints from the current document: nothing changes (and that is one more held state).
  ASSERT_TRUE(s.execute("paint.historyBrush", Value{{"points", dot(10, 10)}, {"size", 8}, {"state", 1}}));
  EXPECT_EQ(pixels(s).rgba(10, 10), kBlue);
  auto far = s.execute("paint.historyBrush", Value{{"points", dot(10, 10)}, {"state", 5}});
  ASSERT_FALSE(far);
  // The stroke with state 1 added a step although no colour changed, so two states are now held
  // and the inclusive range has grown to 0..=2.
  EXPECT_EQ(far.error().message(), "invalid parameters for `paint.historyBrush`: no history state 5 (0..=2)");
  // 2.0 is not an integer: the oldest state is used.
  ASSERT_TRUE(s.execute("paint.historyBrush",
                        Value{{"points", dot(10, 10)}, {"size", 8}, {"hardness", 100}, {"state", 2.0}}));
  // Had 2.0 been read as state 2, the current document, the pixel would still be blue. Red shows
  // that the value was ignored and the default applied.
  EXPECT_EQ(pixels(s).rgba(10, 10), kRed);
  // A layer made after the oldest state did not exist there.
  doc::Layer fresh = doc::Layer::raster("fresh", kRgba8);
  // Inserted straight into the document, not through a command, so no held state contains this
  // layer.
  const doc::LayerId fresh_id = doc_of(s).insert_above(std::nullopt, std::move(fresh));
  auto missing = s.execute("paint.historyBrush",
                           Value{{"points", dot(10, 10)}, {"layer", fresh_id.value}, {"state", 0}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "the target did not exist (as pixels, a mask or a channel) in that history state");
}

TEST(HistoryBrush, PaintsAnAlphaChannelBackFromItsOwnPast) {
  Session s;
  open(s, kRed, kBlue);
  doc::AlphaChannel channel;
  channel.name = "Alpha 1";
  channel.surface.fill_rect({0, 0, 32, 32}, std::array<float, 4>{1, 1, 1, 1});
  // Added without a history step. The clone below records the first held state, and that state
  // already contains the white channel the History Brush will read.
  doc_of(s).channels.push_back(std::move(channel));
  const Value target{{"channel", 0}};
  // Clone the black right half over the white left half of the channel, then paint it back.
  ASSERT_TRUE(s.execute("paint.cloneStamp", Value{{"points", dot(10, 10)},
                                                  {"size", 8},
                                                  {"hardness", 100},
                                                  {"offset", Value::array({30, 0})},
                                                  {"target", target}}));
  // A lambda, so that each call reads the channel afresh after the command before it.
  const auto grey = [&] { return doc_of(s).channels[0].surface.rgba(10, 10)[0]; };
  // (10, 10) samples (40, 10), which was never filled and reads as 0.
  ASSERT_EQ(grey(), 0.0f);
  EXPECT_EQ(pixels(s).rgba(10, 10), kRed);  // the layer was not the target
  auto r = s.execute("paint.historyBrush",
                     Value{{"points", dot(10, 10)}, {"size", 8}, {"hardness", 100}, {"target", target}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(grey(), 1.0f);
  // A channel the chosen state did not have.
  doc_of(s).channels.push_back(doc::AlphaChannel{});
  auto missing =
      s.execute("paint.historyBrush", Value{{"points", dot(10, 10)}, {"target", Value{{"channel", 1}}}});
  // The channel at index 1 was added after the last step, so the oldest state has no channel at
  // that index. The brush refuses instead of painting from another one.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "the target did not exist (as pixels, a mask or a channel) in that history state");
}

// ---- Clone sources and live renderings ----

const PixelFormat kRgba32{ColorMode::Rgb, SampleType::F32, true};

// A 64 × 32 float layer in which every pixel differs: (x / 64, y / 32, 0.5, 1).
void open_gradient(Session& s) {
  // A float layer keeps x / 64 and y / 32 without rounding to 8-bit levels. Neighbouring pixels
  // differ by at least 1 / 64, far more than the 1e-5 allowed in `expect_sampled`, so a sample
  // that is off by one pixel fails.
  open(s, kRed, kRed, kRgba32);
  for (std::int32_t y = 0; y < 32; ++y)
    for (std::int32_t x = 0; x < 64; ++x)
      pixels(s).write_pixel(x, y, std::vector<float>{x / 64.0f, y / 32.0f, 0.5f, 1.0f});
}

// Whether pixel (x, y) now holds what (sx, sy) held in the gradient.
void expect_sampled(Session& s, std::int32_t x, std::int32_t y, std::int32_t sx, std::int32_t sy) {
  const std::array<float, 4> got = pixels(s).rgba(x, y);
  EXPECT_NEAR(got[0], sx / 64.0f, 1e-5) << x << "," << y << " from " << sx << "," << sy;
  EXPECT_NEAR(got[1], sy / 32.0f, 1e-5) << x << "," << y << " from " << sx << "," << sy;
}

// `extra` is taken by value and completed, so the caller's object is untouched. Its own `points`,
// `size` or `hardness` would be overwritten; use it for other keys only.
Value brush_at(double x, double y, Value extra = Value::object()) {
  extra["points"] = dot(x, y);
  extra["size"] = 5;
  extra["hardness"] = 100;
  return extra;
}

TEST(CloneSources, AnAlignedStrokeKeepsThePairingForTheNextOnes) {
  for (const char* id : {"paint.cloneStamp", "paint.healingBrush"}) {
    SCOPED_TRACE(id);
    Session s;
    open_gradient(s);
    // The slot number is limited when it is used: 7 selects index 4, so the stroke must read and
    // update `clone_sources[4]`.
    s.presets().active_clone_source = 7;  // counts as the last slot
    s.presets().clone_sources[4].source = std::pair{10.5, 6.5};
    auto first = s.execute(id, brush_at(40.5, 20.5));
    ASSERT_TRUE(first) << error_of(first);
    // The first aligned stroke sets the pairing: (10.5, 6.5) - (40.5, 20.5) = (-30, -14). Its
    // start is stored as the anchor.
    EXPECT_EQ((*first)["offset"], Value::array({-30, -14}));
    EXPECT_TRUE((*first)["nextSource"].is_null());
    EXPECT_EQ(s.presets().clone_sources[4].anchor, (std::pair{40.5, 20.5}));
    auto second = s.execute(id, brush_at(50.5, 25.5));
    ASSERT_TRUE(second) << error_of(second);
    // The second stroke starts elsewhere but keeps the offset, because it is computed from the
    // stored anchor. (50, 25) therefore samples (20, 11) and not the source point again.
    EXPECT_EQ((*second)["offset"], Value::array({-30, -14}));
    EXPECT_EQ(s.presets().clone_sources[4].anchor, (std::pair{40.5, 20.5}));
    // Healing shifts the sampled colours towards the surroundings, so exact samples can be checked
    // for the Clone Stamp alone.
    if (std::string_view(id) == "paint.cloneStamp") {
      expect_sampled(s, 40, 20, 10, 6);
      expect_sampled(s, 50, 25, 20, 11);
    }
  }
}

TEST(CloneSources, AStrokeNotAlignedStartsAtTheSourceAndLeavesTheAnchor) {
  Session s;
  open_gradient(s);
  engine::CloneSource& slot = s.presets().clone_sources[0];
  slot.source = std::pair{10.5, 6.5};
  // This pairing would give the offset (8, 4) to an aligned stroke. The two strokes that are not
  // aligned must neither use it nor replace it.
  slot.anchor = std::pair{2.5, 2.5};
  for (const auto& [x, y] : {std::pair{30.5, 10.5}, std::pair{50.5, 20.5}}) {
    auto r = s.execute("paint.cloneStamp", brush_at(x, y, Value{{"aligned", false}}));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ((*r)["nextSource"], Value::array({10.5, 6.5}));
    expect_sampled(s, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 10, 6);
  }
  EXPECT_EQ(slot.anchor, (std::pair{2.5, 2.5}));
  // A request's own `anchor` does not move a stored pairing.
  ASSERT_TRUE(s.execute("paint.cloneStamp", brush_at(20.5, 16.5, Value{{"anchor", Value::array({0, 0})}})));
  // The stored anchor gives (20, 16) + (8, 4) = (28, 20). The request's (0, 0) would have given an
  // offset of about (10, 6).
  expect_sampled(s, 20, 16, 28, 20);
}

TEST(CloneSources, TheTransformComesFromTheSlotUnlessTheRequestGivesOne) {
  // (31, 10) lies one pixel right of the anchor: it samples (33, 10) in the blue half, or mirrored
  // (31, 10) in the red half.
  const Value mirrored = brush_at(30.5, 10.5, Value{{"source", Value::array({32.5, 10.5})}});
  struct Case {
    Value params;
    std::array<float, 4> want;
  };
  Value replaced = mirrored;
  // A rotation of 0 changes nothing by itself, but naming any part of the transform makes the
  // request's version replace the slot's as a whole, the flip included.
  replaced["rotation"] = 0;
  const Case cases[] = {{mirrored, kRed}, {replaced, kBlue}};
  for (const Case& c : cases) {
    Session s;
    open(s, kRed, kBlue);
    s.presets().clone_sources[0].flip_h = true;
    ASSERT_TRUE(s.execute("paint.cloneStamp", c.params)) << c.params.dump();
    EXPECT_EQ(pixels(s).rgba(31, 10), c.want) << c.params.dump();
  }
}

TEST(CloneSources, AMissingSourceChangesNoSlot) {
  Session s;
  open(s, kRed, kBlue);
  s.presets().clone_sources[0].anchor = std::pair{1.0, 2.0};  // an anchor alone is no source
  // A copy of all the slots, so the comparison at the end also catches a refused stroke that
  // stored its start as an anchor.
  const auto slots = s.presets().clone_sources;
  for (const char* id : {"paint.cloneStamp", "paint.healingBrush"}) {
    auto r = s.execute(id, brush_at(10, 10));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("invalid parameters for `{}`: missing `source` ([x,y]) or `offset` ([dx,dy]); or "
                          "set one with cloneSource.set",
                          id));
  }
  EXPECT_EQ(s.presets().clone_sources, slots);
}

TEST(LiveRendering, AMatchingOneIsCommittedAndAnyOtherIsDropped) {
  const Value clone = brush_at(10, 10, Value{{"offset", Value::array({30, 0})}});
  const Value history = brush_at(10, 10);
  for (const auto& [id, params] :
       {std::pair{"paint.cloneStamp", clone}, std::pair{"paint.historyBrush", history}}) {
    SCOPED_TRACE(id);
    Session s;
    open(s, kRed, kBlue);
    // Gives the document one held state, so the History Brush has a past to read. It paints around
    // (50, 20), away from the pixels examined below.
    ASSERT_TRUE(s.execute("paint.cloneStamp", brush_at(50, 20, Value{{"offset", Value::array({-30, 0})}})));
    const std::array<float, 4> green{0, 1, 0, 1};
    // Builds a finished rendering with a green 4 × 4 marker in the corner. No dab near (10, 10)
    // reaches that corner, so green at (1, 1) can only come from the rendering being committed.
    // The document id and revision are read at the moment of the call.
    const auto live_for = [&](const Value& rendered_with) {
      raster::Surface rendered = pixels(s);
      rendered.fill_rect({0, 0, 4, 4}, green);
      const engine::DocState& state = *s.active_doc();
      auto stroke = parse_brush(s, rendered_with, id);
      return engine::LiveCommit{id,
                                std::nullopt,
                                stroke->stroke.points,
                                std::move(rendered),
                                engine::JsonBox(rendered_with),
                                state.document().id,
                                state.revision,
                                Rect{0, 0, 4, 4}};
    };
    // Rendered for other points: dropped, and the stroke is painted.
    Value elsewhere = params;
    elsewhere["points"] = dot(11, 10);
    s.live_commit = live_for(elsewhere);
    auto r = s.execute(id, params);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_FALSE(r->contains("fromLive"));
    // The rendering is discarded even though it was not used, so it cannot be picked up by a later
    // command.
    EXPECT_FALSE(s.live_commit);
    EXPECT_NE(pixels(s).rgba(1, 1), green);

    // Built anew, because the stroke above changed the document; pixels and revision must describe
    // its present state for the rendering to match.
    s.live_commit = live_for(params);
    const std::size_t before = steps(s);
    r = s.execute(id, params);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ((*r)["fromLive"], true);
    // The damage is the rectangle stored with the rendering, not one computed from the brush,
    // which would lie around (10, 10).
    EXPECT_EQ((*r)["damage"], Value::array({0, 0, 4, 4}));
    EXPECT_EQ(steps(s), before + 1);
    EXPECT_FALSE(s.live_commit);
    EXPECT_EQ(pixels(s).rgba(1, 1), green);
  }
}

}  // namespace
}  // namespace ostrel::cmds::retouch_cmds
