// The mixer brush, colour replacement, the erasers and red eye through the session.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using engine::test::doc_of;
using engine::test::error_of;
using engine::test::steps;

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using geom::Rect;

// The two formats differ only in alpha, which decides whether an eraser has anything to lower.
const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};
const PixelFormat kRgb8{ColorMode::Rgb, SampleType::U8, false};

// Needs an open document with at least one layer. The tests call it afresh after each command
// instead of holding on to the reference.
doc::Layer& top(Session& s) {
  return doc_of(s).layers.back();
}

raster::Surface& pixels(Session& s) {
  return *top(s).content.raster();
}

// A 64 × 32 document with one layer of `format`: the left half `left`, the right half `right`;
// `background` makes it the locked Background.
void open(Session& s, const PixelFormat& format, std::array<float, 4> left, std::array<float, 4> right,
          bool background = false) {
  doc::Document d("Untitled", 64, 32, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = doc::Layer::raster(background ? "Background" : "Layer 1", format);
  // The rectangles exclude their right and bottom edges, so column 31 is the last of the left half
  // and column 32 the first of the right.
  layer.content.raster()->fill_rect({0, 0, 32, 32}, left);
  layer.content.raster()->fill_rect({32, 0, 64, 32}, right);
  if (background) {
    // The erasers have to release both locks when they turn the Background into an ordinary layer.
    layer.locks.transparency = true;
    layer.locks.position = true;
  }
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
}

std::array<float, 4> rgba(Session& s, std::int32_t x, std::int32_t y) {
  return pixels(s).rgba(x, y);
}

// Three points with the middle one halfway: line(4, 28) gives x = 4, 16, 28. The default y is the
// middle row of the 32-pixel-high canvas.
Value line(double x0, double x1, double y = 16) {
  return Value::array({Value::array({x0, y}), Value::array({(x0 + x1) / 2, y}), Value::array({x1, y})});
}

// ---- Red eye ----

// A skin-coloured layer with a red pupil of radius 8 at (20, 16).
void open_eye(Session& s, const PixelFormat& format = kRgba8) {
  open(s, format, {0.75f, 0.65f, 0.55f, 1}, {0.75f, 0.65f, 0.55f, 1});
  raster::Surface& p = pixels(s);
  // Columns 0 to 39 are enough, since the pupil spans only columns 12 to 28.
  for (std::int32_t y = 0; y < 32; ++y)
    for (std::int32_t x = 0; x < 40; ++x)
      if (std::hypot(x - 20.0f, y - 16.0f) <= 8.0f)
        p.write_pixel(x, y, std::vector<float>{0.9f, 0.1f, 0.1f, 1});
}

TEST(RedEye, DarkensThePupilAsOneStep) {
  Session s;
  open_eye(s);
  const std::size_t before = steps(s);
  // The click's fractions are dropped, so it acts on pixel (20, 16). Rounding 16.9 up to 17 would
  // start the damage at row 2 instead of 1.
  auto r = s.execute("paint.redEye", Value{{"x", 20.4}, {"y", 16.9}, {"pupilSize", 5}});
  ASSERT_TRUE(r) << error_of(r);
  // A disc of radius 8 holds about 200 pixels, so 50 is a loose floor that doesn't tie the test to
  // an exact count.
  EXPECT_GT((*r)["pixels"].get<std::uint32_t>(), 50u);
  // half = ceil(1.2 × 5 + 4 → 10) + 5 = 15: the window (5, 1)–(36, 32) clipped to the canvas.
  EXPECT_EQ((*r)["damage"], Value::array({5, 1, 31, 31}));
  EXPECT_EQ(steps(s), before + 1);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Red Eye");
  EXPECT_LT(rgba(s, 20, 16)[0], 0.5f);
  // Outside the pupil the pixels stay as stored: the canvas colour at the nearest 8-bit level.
  const std::array<float, 4> kept = rgba(s, 50, 16), canvas{0.75f, 0.65f, 0.55f, 1};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(kept[k], canvas[k], 1.0f / 255) << k;
}

// The largest pupil reaches 129 pixels from the click: from 100 pixels left of the canvas, a window
// whose last column is x = 29.
TEST(RedEye, TheLargestPupilsWindow) {
  Session s;
  open(s, kRgba8, {0.75f, 0.65f, 0.55f, 1}, {0.75f, 0.65f, 0.55f, 1});
  raster::Surface& p = pixels(s);
  // The red patch lies in columns 0 to 5, inside the clipped window. Without any red there the
  // command would fail and report no damage to check.
  for (std::int32_t y = 10; y < 22; ++y)
    for (std::int32_t x = 0; x < 6; ++x) p.write_pixel(x, y, std::vector<float>{0.9f, 0.1f, 0.1f, 1});
  // half = ceil(1.2 × 100 + 4) + 5 = 129, so the window runs from column −229 to −100 + 129 = 29.
  // Clipped, columns 0 to 29 remain, a width of 30, along with all 32 rows.
  auto r = s.execute("paint.redEye", Value{{"x", -100}, {"y", 16}, {"pupilSize", 100}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["damage"], Value::array({0, 0, 30, 32}));
}

// Each refusal has its own text. `x` without `y` is reported as a bad number, while neither of
// them nor `points` is reported as missing. A null `pupilSize` doesn't mean the default, and one
// that is too large is refused, not clamped.
TEST(RedEye, ParameterErrors) {
  Session s;
  open_eye(s);
  Value many = Value::array();
  // 65 points are one more than the limit.
  for (int i = 0; i < 65; ++i) many.push_back(Value::array({1, 2}));
  const std::pair<Value, std::string> cases[] = {
      {Value{{"points", Value::array()}}, "`points` is empty"},
      {Value{{"points", many}}, "at most 64 points"},
      {Value{{"points", Value::array({Value::array({1, 2, 3})})}}, "bad point [1,2,3] (want [x, y])"},
      {Value{{"x", 3}}, "`x` and `y` must be finite numbers"},
      {Value::object(), "missing `x`,`y` or `points`"},
      {Value{{"x", 3}, {"y", 4}, {"pupilSize", nullptr}}, "`pupilSize` must be a finite number (got null)"},
      {Value{{"x", 3}, {"y", 4}, {"pupilSize", 300}}, "pupil window is larger than 512\u00b2 px"},
  };
  for (const auto& [params, text] : cases) {
    auto r = s.execute("paint.redEye", params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error().message(), "invalid parameters for `paint.redEye`: " + text) << params.dump();
  }
}

TEST(RedEye, NothingRedNearTheClickFailsAndChangesNothing) {
  Session s;
  open_eye(s);
  const std::size_t before = steps(s);
  for (const Value& p : {Value{{"x", 55}, {"y", 16}, {"pupilSize", 1}}, Value{{"x", -500}, {"y", -0.2}}}) {
    auto r = s.execute("paint.redEye", p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no red-eye pixels near the click");
  }
  EXPECT_EQ(steps(s), before);
  // 0.9 × 255 = 229.5 falls between two 8-bit levels, hence the tolerance of one level.
  EXPECT_NEAR(rgba(s, 20, 16)[0], 0.9f, 1.0f / 255);
}

TEST(RedEye, HalfSelectedGoesHalfwayAndTwoClicksCountBoth) {
  Session full, half;
  open_eye(full);
  open_eye(half);
  // The selection is stored as floats because 0.5 has no exact 8-bit level (127.5), and the
  // halfway check below depends on the weight.
  raster::Surface sel({ColorMode::Grayscale, SampleType::F32, false});
  const float v[1] = {0.5f};
  sel.fill_rect({0, 0, 64, 32}, v);
  doc_of(half).selection = std::move(sel);
  const Value p{{"x", 20}, {"y", 16}, {"pupilSize", 5}, {"darken", 100}};
  ASSERT_TRUE(full.execute("paint.redEye", p));
  ASSERT_TRUE(half.execute("paint.redEye", p));
  const float old = 0.9f, now = rgba(full, 20, 16)[0];
  // The selection blends between the old and the corrected value: were the full correction to take
  // 0.9 down to 0.3, the half-selected pixel would have to land on 0.6.
  EXPECT_NEAR(rgba(half, 20, 16)[0], old + 0.5f * (now - old), 1.0f / 255.0f);

  Session once, twice;
  open_eye(once);
  open_eye(twice);
  // darken −5 is 0: nothing changes.
  EXPECT_FALSE(once.execute("paint.redEye", Value{{"x", 20}, {"y", 16}, {"pupilSize", 5}, {"darken", -5}}));
  auto one = once.execute("paint.redEye", Value{{"x", 20}, {"y", 16}, {"pupilSize", 5}});
  auto two = twice.execute(
      "paint.redEye",
      Value{{"points", Value::array({Value::array({20, 16}), Value::array({21, 16})})}, {"pupilSize", 5}});
  ASSERT_TRUE(one) << error_of(one);
  ASSERT_TRUE(two) << error_of(two);
  // The second click works on the pixels the first corrected, and both counts add up.
  EXPECT_GT((*two)["pixels"].get<std::uint32_t>(), (*one)["pixels"].get<std::uint32_t>());
}

// ---- Magic eraser ----

TEST(MagicEraser, TheBackgroundBecomesLayer0AndItsPixelsTransparent) {
  // Both formats must end up the same, so the checks in the loop make no difference between them.
  for (const PixelFormat& format : {kRgba8, kRgb8}) {
    Session s;
    open(s, format, {1, 1, 1, 1}, {0, 0, 1, 1}, true);
    // Without antialiasing the region ends sharply at column 32, which allows exact comparisons of
    // the damage, the erased alpha and the blue half.
    auto r = s.execute("paint.magicEraser", Value{{"x", 5}, {"y", 5}, {"antiAlias", false}});
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ((*r)["erased"], true);
    EXPECT_EQ((*r)["damage"], Value::array({0, 0, 32, 32}));
    EXPECT_EQ(top(s).name, "Layer 0");
    EXPECT_FALSE(top(s).locks.transparency);
    EXPECT_FALSE(top(s).locks.position);
    // A Background stored without alpha gains it, so the erased half really is transparent.
    EXPECT_TRUE(pixels(s).format().alpha);
    EXPECT_EQ(rgba(s, 5, 5)[3], 0.0f);
    EXPECT_EQ(rgba(s, 40, 5), (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(s.active_doc()->history.entries().back(), "Magic Eraser");
  }
}

// Only the Background gains alpha by being converted. An ordinary layer without alpha gets a
// successful answer with empty damage and `erased` false, and no history step is added.
TEST(MagicEraser, ALayerThatCannotLoseAlphaAnswersNotErased) {
  Session s;
  open(s, kRgb8, {1, 1, 1, 1}, {0, 0, 1, 1});
  const std::size_t before = steps(s);
  auto r = s.execute("paint.magicEraser", Value{{"x", 5}, {"y", 5}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (Value{{"damage", Value::array({0, 0, 0, 0})}, {"erased", false}}));
  EXPECT_EQ(steps(s), before);
}

TEST(MagicEraser, OutsideTheCanvasLockedTransparencyAndErrors) {
  Session s;
  open(s, kRgba8, {1, 1, 1, 1}, {0, 0, 1, 1});
  // −0.5 lies in column −1. Cutting it towards zero would hit column 0, which is white and could
  // be erased.
  auto outside = s.execute("paint.magicEraser", Value{{"x", -0.5}, {"y", 3}});
  ASSERT_TRUE(outside) << error_of(outside);
  EXPECT_EQ(*outside, (Value{{"damage", Value::array({0, 0, 0, 0})}, {"erased", false}}));

  // Under a transparency lock the region takes the background colour.
  top(s).locks.transparency = true;
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"background", "#ff0000"}}));
  ASSERT_TRUE(s.execute("paint.magicEraser", Value{{"x", 5}, {"y", 5}, {"antiAlias", false}}));
  EXPECT_EQ(rgba(s, 5, 5), (std::array<float, 4>{1, 0, 0, 1}));

  // 1e12 is a finite number but is still refused as a coordinate, whereas a point just off the
  // canvas, like the one above, is accepted and erases nothing.
  const std::pair<Value, std::string> cases[] = {
      {Value{{"y", 3}}, "invalid parameters for `paint.magicEraser`: missing or invalid `x`"},
      {Value{{"x", 3}, {"y", 1e12}}, "invalid parameters for `paint.magicEraser`: missing or invalid `y`"},
      {Value{{"x", 3}, {"y", 3}, {"tolerance", "a"}},
       "invalid parameters for `paint.magicEraser`: `tolerance` must be a number"},
  };
  for (const auto& [params, text] : cases) {
    auto r = s.execute("paint.magicEraser", params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error().message(), text);
  }
  // The transparency lock is still set from above and by itself only switched erasing to filling.
  // The pixel lock is what turns the call into an error.
  top(s).locks.pixels = true;
  auto locked = s.execute("paint.magicEraser", Value{{"x", 3}, {"y", 3}});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(),
            "Could not complete your request because the layer \"Layer 1\" is locked");
}

// ---- Background eraser ----

TEST(BackgroundEraser, ErasesTheSampledColourOnTheBackgroundWithOrWithoutAlpha) {
  for (const PixelFormat& format : {kRgba8, kRgb8}) {
    Session s;
    open(s, format, {1, 1, 1, 1}, {0, 0, 1, 1}, true);
    // The stroke runs along row 16 with size 10, so it reaches about 5 rows to either side: (16,
    // 16) must lose its alpha, while (16, 2), of the same white, is out of reach and stays opaque.
    auto r = s.execute("paint.backgroundEraser",
                       Value{{"points", line(4, 28)}, {"size", 10}, {"hardness", 1}, {"tolerance", 10}});
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ((*r)["erased"], true);
    EXPECT_EQ(top(s).name, "Layer 0");
    EXPECT_TRUE(pixels(s).format().alpha);
    EXPECT_EQ(rgba(s, 16, 16)[3], 0.0f);
    EXPECT_EQ(rgba(s, 16, 2)[3], 1.0f);
    EXPECT_EQ(s.active_doc()->history.entries().back(), "Background Eraser");
  }
}

// Keywords are matched with their case, so "Once" is refused although "once" is valid, and the
// message lists the accepted words.
TEST(BackgroundEraser, RefusalsAndKeywords) {
  Session s;
  open(s, kRgba8, {1, 1, 1, 1}, {0, 0, 1, 1});
  const Value pts = line(4, 28);
  const std::pair<Value, std::string> cases[] = {
      {Value{{"points", pts}, {"sampling", "Once"}},
       "invalid parameters for `paint.backgroundEraser`: `sampling` must be one of "
       "continuous|once|backgroundSwatch"},
      {Value{{"points", pts}, {"limits", 3}},
       "invalid parameters for `paint.backgroundEraser`: `limits` must be one of "
       "discontiguous|contiguous|findEdges"},
      {Value{{"points", pts}, {"tolerance", "x"}},
       "invalid parameters for `paint.backgroundEraser`: `tolerance` must be a number"},
  };
  for (const auto& [params, text] : cases) {
    auto r = s.execute("paint.backgroundEraser", params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error().message(), text);
  }
  // A null `limits` passes as if it were left out, while the number 3 above is refused.
  EXPECT_TRUE(s.execute("paint.backgroundEraser", Value{{"points", pts}, {"limits", nullptr}}));

  // The magic eraser paints the background colour under this lock; the background eraser refuses
  // to run at all.
  top(s).locks.transparency = true;
  auto locked = s.execute("paint.backgroundEraser", Value{{"points", pts}});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(),
            "Could not use the Background Eraser because the transparency of layer \"Layer 1\" is locked");
}

TEST(BackgroundEraser, ALayerWithoutAlphaAnswersNotErasedAndAHugeStrokeIsRefused) {
  Session s;
  open(s, kRgb8, {1, 1, 1, 1}, {0, 0, 1, 1});
  const std::size_t before = steps(s);
  // As with the magic eraser, a missing alpha channel is answered with `erased` false and no step,
  // not with an error.
  auto r = s.execute("paint.backgroundEraser", Value{{"points", line(4, 28)}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["erased"], false);
  EXPECT_EQ(steps(s), before);

  Session big;
  open(big, kRgba8, {1, 1, 1, 1}, {0, 0, 1, 1});
  // A full copy taken beforehand, so the comparison at the end covers the whole surface and not
  // just a few sampled pixels.
  const raster::Surface unchanged = pixels(big);
  // The diagonal is about 141421 pixels long, with a 5000-pixel brush and dabs set close together.
  // The stroke has to be turned down for its memory need before it alters the layer.
  auto huge =
      big.execute("paint.backgroundEraser",
                  Value{{"points", Value::array({Value::array({0, 0}), Value::array({100000, 100000})})},
                        {"size", 5000},
                        {"brush", Value{{"spacing", 0.01}}}});
  ASSERT_FALSE(huge);
  // Only this part of the message is fixed, so the test searches for it instead of comparing the
  // whole text.
  EXPECT_NE(huge.error().message().find("not enough memory for the Background Eraser stroke"),
            std::string::npos)
      << huge.error().message();
  EXPECT_EQ(pixels(big), unchanged);
}

// ---- Mixer brush ----

TEST(MixerBrush, PaintsTheLoadedColourAndKeepsTheBrushBetweenStrokes) {
  Session s;
  open(s, kRgba8, {1, 1, 1, 1}, {1, 1, 1, 1});
  auto r = s.execute("paint.mixerBrush",
                     Value{{"points", line(4, 28)}, {"size", 10}, {"color", "#ff0000"}, {"wet", 0}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Mixer Brush");
  // White already has red at 1, so this line alone would pass on an unpainted canvas. The drop in
  // green below is what shows that red paint arrived.
  EXPECT_GT(rgba(s, 10, 16)[0], 0.99f);
  EXPECT_LT(rgba(s, 10, 16)[1], 0.5f);
  // By default the brush is refilled with the stroke's colour and cleaned when the stroke ends, so
  // the state left in the session doesn't show the wear of the stroke.
  EXPECT_EQ(s.tools.mixer.reservoir, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_FALSE(s.tools.mixer.pickup);  // cleaned after the stroke

  // Without loading or cleaning, the next stroke keeps the drained reservoir and ignores its colour.
  ASSERT_TRUE(s.execute(
      "paint.mixerBrush",
      Value{{"points", line(4, 28)}, {"loadAfterStroke", false}, {"cleanAfterStroke", false}, {"load", 0}}));
  // A copy, because the next stroke goes on changing the session's mixer and its level is compared
  // with this one.
  const paint::MixerState after_first = s.tools.mixer;
  EXPECT_LT(after_first.level, 1.0f);
  EXPECT_TRUE(after_first.pickup);
  // Green is named here but must not get into the reservoir: the brush wasn't reloaded, so it
  // carries on with the red left over and drains further.
  ASSERT_TRUE(s.execute("paint.mixerBrush", Value{{"points", line(40, 60)},
                                                  {"color", "#00ff00"},
                                                  {"loadAfterStroke", false},
                                                  {"cleanAfterStroke", false},
                                                  {"load", 0}}));
  EXPECT_EQ(s.tools.mixer.reservoir, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_LT(s.tools.mixer.level, after_first.level);

  // A failing stroke leaves the brush as it was, reservoir included.
  const paint::MixerState kept = s.tools.mixer;
  top(s).locks.pixels = true;
  // Blue differs from the red in the reservoir, so loading the colour before the lock is checked
  // would show up in the comparison.
  EXPECT_FALSE(s.execute("paint.mixerBrush", Value{{"points", line(4, 28)}, {"color", "#0000ff"}}));
  EXPECT_EQ(s.tools.mixer, kept);
}

// ---- Colour replacement ----

TEST(ColorReplacement, TargetAndKeywordErrors) {
  Session s;
  open(s, kRgba8, {1, 0, 0, 1}, {0, 0, 1, 1});
  const Value pts = line(4, 28);
  const std::pair<Value, std::string> cases[] = {
      {Value{{"points", pts}, {"target", "mask"}},
       "Color Replacement paints layer pixels only (`target` \"mask\" is not \"pixels\")"},
      {Value{{"points", pts}, {"target", Value{{"channel", 0}}}},
       "Color Replacement paints layer pixels only (`target` {\"channel\":0} is not \"pixels\")"},
      {Value{{"points", pts}, {"mode", "Color"}},
       "`mode`: unknown variant `Color`, expected one of `hue`, `saturation`, `color`, `luminosity`"},
      {Value{{"points", pts}, {"sampling", nullptr}},
       "`sampling`: invalid type: null, expected string or map"},
  };
  for (const auto& [params, text] : cases) {
    auto r = s.execute("paint.colorReplacement", params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(r.error().message(), "invalid parameters for `paint.colorReplacement`: " + text);
  }
}

TEST(ColorReplacement, RecoloursTheSampledColourKeepingAlpha) {
  Session s;
  open(s, kRgba8, {1, 0, 0, 0.5f}, {0, 0, 1, 1});
  // This lock doesn't stop the tool, since it changes colour and leaves alpha as it is.
  top(s).locks.transparency = true;
  // With "once" the colour to replace is taken where the stroke begins, on red at x = 4. The
  // stroke then crosses into the right half, where the blue doesn't match and has to stay exactly
  // as it was.
  auto r = s.execute("paint.colorReplacement", Value{{"points", line(4, 60)},
                                                     {"size", 10},
                                                     {"color", "#00ff00"},
                                                     {"target", "pixels"},
                                                     {"sampling", "once"}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Color Replacement");
  const auto left = rgba(s, 16, 16);
  EXPECT_GT(left[1], left[0]);
  // An alpha of 0.5 is 127.5 in 8 bits and is stored as 128, so the expected value is 128 / 255.
  EXPECT_NEAR(left[3], 128.0f / 255.0f, 1e-6f);
  EXPECT_EQ(rgba(s, 40, 16), (std::array<float, 4>{0, 0, 1, 1}));
}

}  // namespace
}  // namespace ostrel::engine
