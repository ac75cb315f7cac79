/*
 * Checks how a layer's excluded channels and Blend If ranges decide which composited pixels
 * survive and which fall back to the backdrop. The early tests ask the two predicates directly,
 * which settle by colour mode whether a restriction applies at all. The middle tests call
 * apply_blend_if on one-row buffers: it reads the layer's own samples and the backdrop, then edits
 * the composited buffer in place, so that buffer must be filled first. The last test sends the
 * same settings through render_all, where compositing, channel weights and Blend If act together.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/compose/stack_mix.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::SampleType;
using doc::BlendRange;
using doc::Layer;
using testing::at;
using testing::document;
using testing::expect_near;
using testing::render_all;
using testing::solid_layer;
using Weights = std::optional<std::array<float, 3>>;

// One row is enough, since the weights are worked out pixel by pixel.
constexpr geom::Rect kCanvas{0, 0, 8, 1};

// Thresholds are on the 0 to 255 scale. The weight climbs from 0 to 1 between the black pair,
// stays at 1, then drops to 0 between the white pair. An equal pair is a hard edge that still
// admits the threshold itself: with white at 200, 200 passes and 201 does not.
BlendRange range(std::uint8_t black_low, std::uint8_t black_high, std::uint8_t white_low,
                 std::uint8_t white_high) {
  return BlendRange{{black_low, black_high}, {white_low, white_high}};
}

// A one-row raster layer of the given pixels.
Layer row_layer(const std::vector<Rgba>& px) {
  // The surface takes a flat run of floats, four per pixel, so the vector must hold 4 * px.size()
  // values to match the one-row rectangle.
  raster::Surface s(testing::kRgbaF);
  std::vector<float> v;
  for (const Rgba& p : px) v.insert(v.end(), p.begin(), p.end());
  s.write_region({0, 0, static_cast<std::int32_t>(px.size()), 1}, v);
  return Layer("row", doc::LayerContent(std::move(s)));
}

Buffer row_buffer(const std::vector<Rgba>& px) {
  // The buffer starts with indeterminate pixels; the copy must cover it entirely, which it does
  // because the width is px.size().
  Buffer b = Buffer::uninitialized({0, 0, static_cast<std::int32_t>(px.size()), 1});
  std::copy(px.begin(), px.end(), b.pixels.begin());
  return b;
}

// Takes a float so that a case can sit just beside a threshold, such as 99.99996.
Rgba grey(float v255, float a = 1.0f) {
  return {v255 / 255.0f, v255 / 255.0f, v255 / 255.0f, a};
}

// Members are initialised in declaration order and ctx is built from patterns, so patterns has to
// stay first.
struct Fixture {
  pattern::PreparedPatterns patterns{{}, color::SampleSpace()};
  Ctx ctx{patterns, kCanvas};
};

TEST(BlendIf, ChannelWeightsByMode) {
  const struct Case {
    std::uint32_t bits;
    ColorMode mode;
    // Bit i zeroes weight i, so 0b010 gives {1, 0, 1}. An empty optional means no restriction,
    // which differs from three zeros. Grey modes have one channel, so bit 0 clears all three
    // weights and higher bits do nothing.
    Weights want;
  } cases[] = {
      {0, ColorMode::Rgb, std::nullopt},
      {0b010, ColorMode::Rgb, std::array<float, 3>{1, 0, 1}},
      {0b101, ColorMode::Rgb, std::array<float, 3>{0, 1, 0}},
      {0b111, ColorMode::Rgb, std::array<float, 3>{0, 0, 0}},
      {0b1000, ColorMode::Rgb, std::nullopt},  // no colour channel of RGB excluded
      {0b001, ColorMode::Grayscale, std::array<float, 3>{0, 0, 0}},
      {0b001, ColorMode::Duotone, std::array<float, 3>{0, 0, 0}},
      {0b110, ColorMode::Grayscale, std::nullopt},
      {0b001, ColorMode::Cmyk, std::nullopt},
      {0b001, ColorMode::Lab, std::nullopt},
      {0b001, ColorMode::Multichannel, std::nullopt},
  };
  for (const Case& c : cases) {
    Layer l = solid_layer({1, 0, 0, 1}, kCanvas);
    l.excluded_channels = c.bits;
    EXPECT_EQ(channel_weights(l, c.mode), c.want) << c.bits << " mode " << static_cast<int>(c.mode);
  }
}

TEST(BlendIf, ActiveOnlyForChangedRangesInGreyAndRgbModes) {
  Layer l = solid_layer({1, 0, 0, 1}, kCanvas);
  l.blend_if.ranges = {{BlendRange::full(), BlendRange::full()}, {BlendRange::full(), BlendRange::full()}};
  for (const ColorMode m : {ColorMode::Rgb, ColorMode::Grayscale, ColorMode::Duotone})
    EXPECT_FALSE(blend_if_active(l, m));
  // The first index picks the channel entry, the second the side: 0 for this layer, 1 for the
  // underlying pixels. One changed range in any entry is enough to activate Blend If.
  l.blend_if.ranges[1][1] = range(0, 0, 200, 200);
  for (const ColorMode m : {ColorMode::Rgb, ColorMode::Grayscale, ColorMode::Duotone})
    EXPECT_TRUE(blend_if_active(l, m));
  for (const ColorMode m : {ColorMode::Cmyk, ColorMode::Lab, ColorMode::Multichannel, ColorMode::Indexed}) {
    EXPECT_FALSE(blend_if_active(l, m));
  }
}

TEST(BlendIf, RangesOfThisLayerAndOfTheUnderlyingPixels) {
  Fixture f;
  const Rgba back{0.1f, 0.2f, 0.9f, 1.0f};
  struct Case {
    const char* what;
    doc::BlendRangePair grey_pair;
    Rgba own;
    Rgba below;
    float t;  // the expected weight of the composited pixel
  } cases[] = {
      {"own grey 75 in black ramp 50..100",
       {range(50, 100, 255, 255), BlendRange::full()},
       grey(75),
       back,
       0.5f},
      {"own grey 40 below the ramp", {range(50, 100, 255, 255), BlendRange::full()}, grey(40), back, 0.0f},
      {"own grey 120 above the ramp", {range(50, 100, 255, 255), BlendRange::full()}, grey(120), back, 1.0f},
      {"own white ramp 150..250 at 175", {range(0, 0, 150, 250), BlendRange::full()}, grey(175), back, 0.75f},
      {"underlying above a hard white 200",
       {BlendRange::full(), range(0, 0, 200, 200)},
       grey(80),
       grey(201),
       0.0f},
      {"underlying at a hard white 200",
       {BlendRange::full(), range(0, 0, 200, 200)},
       grey(80),
       grey(200),
       1.0f},
      {"99.99996 counts as 100",
       {range(100, 100, 255, 255), BlendRange::full()},
       grey(99.99996f),
       back,
       1.0f},
      {"99.99 stays below 100", {range(100, 100, 255, 255), BlendRange::full()}, grey(99.99f), back, 0.0f},
      {"both sides multiply", {range(50, 100, 255, 255), range(0, 0, 100, 200)}, grey(75), grey(150), 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layer l = row_layer({c.own});
    l.blend_if.ranges = {c.grey_pair};
    const Buffer backdrop = row_buffer({c.below});
    // Starting from the layer's own colour makes the expected result a plain mix: t = 0 is the
    // backdrop, t = 1 leaves the pixel as it was.
    Buffer composited = row_buffer({c.own});
    apply_blend_if(l, backdrop, composited, f.ctx);
    expect_near(composited.pixels[0], interpolate(c.below, c.own, c.t), 1e-6f);
  }
}

TEST(BlendIf, ColourChannelRangesAndMissingEntries) {
  Fixture f;
  const Rgba back{0.5f, 0.5f, 0.5f, 1.0f};
  // Entry 2 is green; the entries before it are stored full, and entry 4 is never read.
  Layer l = row_layer({{0.2f, 0.9f, 0.2f, 1}, {0.9f, 0.2f, 0.9f, 1}});
  l.blend_if.set(2, {range(0, 0, 100, 100), BlendRange::full()});
  // This range rejects every value, so the second pixel can only survive if entry 4 is ignored.
  l.blend_if.set(4, {range(255, 255, 0, 0), range(255, 255, 0, 0)});
  const Buffer backdrop = row_buffer({back, back});
  Buffer composited = row_buffer({{0.2f, 0.9f, 0.2f, 1}, {0.9f, 0.2f, 0.9f, 1}});
  apply_blend_if(l, backdrop, composited, f.ctx);
  EXPECT_EQ(composited.pixels[0], back);                         // green 229.5 is above 100
  EXPECT_EQ(composited.pixels[1], Rgba({0.9f, 0.2f, 0.9f, 1}));  // green 51 passes
}

TEST(BlendIf, AbsentSamplesAndPartialAlpha) {
  Fixture f;
  Layer l = row_layer({{1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0.5f}});
  l.blend_if.ranges = {{BlendRange::full(), range(0, 0, 100, 100)}};
  // 0: layer and backdrop transparent; 1: layer transparent, backdrop too bright; 2: a half
  // transparent layer over a bright backdrop goes back to the backdrop.
  const Buffer backdrop = row_buffer({{0, 0, 0, 0}, grey(250), grey(250)});
  // These colours differ from both the layer and the backdrop, so a pixel left alone can be told
  // from one that was restored.
  const std::vector<Rgba> composited_px{{0.3f, 0.3f, 0.3f, 0.2f}, grey(30), {0.9f, 0.9f, 0.9f, 1}};
  Buffer composited = row_buffer(composited_px);
  apply_blend_if(l, backdrop, composited, f.ctx);
  EXPECT_EQ(composited.pixels[0], composited_px[0]);
  EXPECT_EQ(composited.pixels[1], grey(250));
  EXPECT_EQ(composited.pixels[2], grey(250));
}

TEST(BlendIf, GreyDocumentsReadTheFirstChannelForEntriesZeroAndOne) {
  Fixture f;
  f.ctx.mode = ColorMode::Grayscale;
  const Rgba back = grey(10);
  for (const std::size_t entry : {0u, 1u}) {
    Layer l = row_layer({grey(75), grey(40)});
    l.blend_if.set(entry, {range(50, 100, 255, 255), BlendRange::full()});
    Buffer composited = row_buffer({grey(75), grey(40)});
    apply_blend_if(l, row_buffer({back, back}), composited, f.ctx);
    // Weight 0.5 between 10 and 75 gives 42.5; the second pixel, 40, lies below the ramp and
    // returns fully to the backdrop.
    expect_near(composited.pixels[0], interpolate(back, grey(75), 0.5f));
    EXPECT_EQ(composited.pixels[1], back);
  }
  // Entry 2 means nothing to a grey document.
  Layer l = row_layer({grey(40)});
  // Grey 40 would be hidden by this range if it were read, so an unchanged pixel proves the entry
  // is skipped.
  l.blend_if.set(2, {range(50, 100, 255, 255), BlendRange::full()});
  Buffer composited = row_buffer({grey(40)});
  apply_blend_if(l, row_buffer({back}), composited, f.ctx);
  EXPECT_EQ(composited.pixels[0], grey(40));
}

TEST(BlendIf, ThroughTheStack) {
  const geom::Rect all{0, 0, 8, 8};
  const Rgba back{0.2f, 0.6f, 0.4f, 0.5f};
  const Rgba top{0.8f, 0.1f, 0.9f, 0.6f};

  // Excluding green: red and blue follow the layer, green keeps the backdrop, alpha follows the
  // composite.
  Layer l = solid_layer(top, all);
  l.excluded_channels = 0b010;
  const Rgba normal = psblend::composite(color::blend::BlendMode::Normal, back, top, 1.0f);
  Buffer b = render_all(document(8, 8, {solid_layer(back, all), l}, SampleType::F32));
  expect_near(at(b, 3, 3), {normal[0], back[1], normal[2], normal[3]});

  // Excluding the grey channel of a grey document keeps the backdrop's grey and takes the alpha.
  l = solid_layer(grey(200, 0.6f), all);
  l.excluded_channels = 1;
  b = render_all(
      document(8, 8, {solid_layer(grey(40, 0.5f), all), l}, SampleType::F32, ColorMode::Grayscale));
  const Rgba grey_normal =
      psblend::composite(color::blend::BlendMode::Normal, grey(40, 0.5f), grey(200, 0.6f), 1.0f);
  expect_near(at(b, 3, 3), {40 / 255.0f, 40 / 255.0f, 40 / 255.0f, grey_normal[3]});

  // An adjustment layer's own sample is its result: an Invert that only shows where it makes
  // something dark leaves bright results alone.
  Layer inv("invert", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Invert{})));
  inv.blend_if.ranges = {{range(0, 0, 100, 100), BlendRange::full()}};
  Layer left = solid_layer(grey(51), {0, 0, 4, 8});
  Layer right = solid_layer(grey(204), {4, 0, 8, 8});
  b = render_all(document(8, 8, {left, right, inv}));
  // Both halves end at 51 for opposite reasons: the left keeps its backdrop, the right shows the
  // inverted value.
  EXPECT_EQ(at(b, 1, 1), grey(51));  // inverted to 204: hidden
  EXPECT_EQ(at(b, 6, 1), grey(51));  // inverted to 51: shown

  // Lab documents ignore Blend If.
  l = solid_layer(top, all);
  const auto lab = [&](const Layer& layer) {
    return render_all(document(8, 8, {solid_layer(back, all), layer}, SampleType::U8, ColorMode::Lab));
  };
  const Buffer plain = lab(l);
  // In a grey or RGB document these settings would hide nearly everything and exclude all colour
  // channels, so equality with the plain render shows that Lab skips both.
  l.blend_if.ranges = {{range(255, 255, 255, 255), range(255, 255, 255, 255)}};
  l.excluded_channels = 0b111;
  EXPECT_EQ(lab(l).pixels, plain.pixels);
}

}  // namespace
}  // namespace ostrel::compose
