/*
 * Checks how a pixel-changing command finds the surface it works on: a layer's pixels, its mask,
 * the Quick Mask or an alpha channel. The first tests call the paint_target functions directly on
 * a hand-built document. The later ones run commands through a Session, where the target set by
 * `channel.target` decides whenever the parameters name none. The state holds an immutable
 * document that edits replace as a whole, so surfaces are read again from the state after each
 * command.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/session.hpp"
#include "channel_test_helpers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace channel_test;

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using doc::LayerId;
using raster::Surface;

// One grey sample and no alpha, which is why fills on such a surface pass a single float.
const PixelFormat GREY8{ColorMode::Grayscale, SampleType::U8, false};

// Builds a plane with the same value over the whole 64 × 64 canvas, for tests that only need to
// tell black from white.
doc::AlphaChannel channel_of(std::string name, float value) {
  doc::AlphaChannel c;
  c.name = std::move(name);
  const float v[1] = {value};
  // For 0 the fill is skipped and the surface stays unwritten. Unwritten pixels read as 0, which
  // the routing test relies on when it reads channel 0.
  if (value != 0) c.surface.fill_rect({0, 0, 64, 64}, v);
  return c;
}

// A 64 × 64 RGB document: "Layer" painted (0.2, 0.4, 0.6) opaque over its left half, two alpha
// channels (black, white).
DocState& open(Session& s) {
  doc::Document d("Untitled", 64, 64, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = test::pixel_layer("Layer");
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1};
  layer.content.raster()->fill_rect({0, 0, 32, 64}, colour);
  d.layers.push_back(std::move(layer));
  d.channels.push_back(channel_of("Alpha 1", 0));
  d.channels.push_back(channel_of("Alpha 2", 1));
  s.add_document(std::move(d), std::nullopt);
  // add_document has made the new document the active one. The reference holds only while the
  // session opens no further document, since that can move the states.
  return *s.active_doc();
}

// Edits a copy and swaps it in directly, so no command runs and no history step or panel change
// comes with it. Anything that still holds the old document keeps seeing the old values.
void change(DocState& state, auto&& edit) {
  doc::Document d = state.document();
  edit(d);
  state.doc = std::make_shared<const doc::Document>(std::move(d));
}

// The reference points into the document held right now, so call this again after a command
// instead of keeping the result.
const doc::Layer& layer(const DocState& state) {
  return state.document().layers[0];
}

// target_surface looks up a surface for writing, so locks count here. read_target_surface, checked
// at the end, looks one up for reading and answers differently for the same layers.
TEST(TargetSurface, ResolvesEachTargetWithItsLocksAndMessages) {
  doc::Document d("Untitled", 64, 64, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Plain"));
  d.layers.push_back(test::pixel_layer("Alpha locked"));
  // back() is the layer just pushed, so its locks have to be set before the next push.
  d.layers.back().locks.transparency = true;
  d.layers.push_back(test::pixel_layer("Pixels locked"));
  d.layers.back().locks.pixels = true;
  // The mask on the pixel-locked layer lets one layer show both outcomes: its pixels are refused
  // while its mask can still be written.
  d.layers.back().mask = doc::LayerMask::reveal_all();
  d.layers.push_back(test::group_layer("Group", {}));
  const LayerId plain = test::id_of(d, "Plain"), alpha_locked = test::id_of(d, "Alpha locked"),
                pixels_locked = test::id_of(d, "Pixels locked"), group = test::id_of(d, "Group");

  using paint_target::target_surface;
  // With no alpha channels yet, even index 0 is out of range, and the message gives the count.
  EXPECT_EQ(error_of(target_surface(d, plain, parse(R"({"target":{"channel":0}})"))),
            "no alpha channel 0 (document has 0)");
  EXPECT_EQ(error_of(target_surface(d, plain, parse(R"({"target":"quickMask"})"))), "not in Quick Mask mode");
  EXPECT_EQ(error_of(target_surface(d, std::nullopt, parse(R"({"target":"mask"})"))), "no active layer");
  // Near misses of the grammar mean the layer's pixels.
  for (const char* near : {R"({"target":{"channel":"0"}})", R"({"target":{"channel":0.0}})",
                           R"({"target":"QuickMask"})", R"({"target":"pixels"})", R"({"target":[0]})"}) {
    auto r = target_surface(d, plain, parse(near));
    ASSERT_TRUE(r) << near << ": " << error_of(r);
    // Compares addresses, so a copy with equal pixels would fail. The caller must get the
    // document's own surface, or its writes would be lost.
    EXPECT_EQ(r->surface, d.layer_mut(plain)->content.raster()) << near;
  }
  // Empty parameters mean the layer's pixels. A transparency lock does not refuse the write but
  // travels with the result as a flag for the caller to honour.
  auto kept = target_surface(d, alpha_locked, Value());
  ASSERT_TRUE(kept) << error_of(kept);
  EXPECT_TRUE(kept->preserve_transparency);
  EXPECT_FALSE(target_surface(d, plain, Value())->preserve_transparency);
  EXPECT_EQ(error_of(target_surface(d, pixels_locked, Value())),
            "Could not complete your request because the layer \"Pixels locked\" is locked");
  auto mask = target_surface(d, pixels_locked, parse(R"({"target":"mask"})"));
  ASSERT_TRUE(mask) << error_of(mask);
  EXPECT_EQ(mask->surface, &d.layer_mut(pixels_locked)->mask->surface);
  EXPECT_EQ(error_of(target_surface(d, group, Value())), "not a pixel layer");

  // Channels ignore layer locks, even without a layer.
  d.channels.push_back(channel_of("Alpha 1", 0));
  auto channel = target_surface(d, std::nullopt, parse(R"({"target":{"channel":0}})"));
  ASSERT_TRUE(channel) << error_of(channel);
  EXPECT_EQ(channel->surface, &d.channels[0].surface);

  using paint_target::read_target_surface;
  // Reading gives the same no_such_layer error for a group and for a layer without the requested
  // mask, where writing to the group says "not a pixel layer".
  EXPECT_EQ(read_target_surface(d, group, Value()).error(), EngineError::no_such_layer(group));
  EXPECT_EQ(read_target_surface(d, plain, parse(R"({"target":"mask"})")).error(), EngineError::no_such_layer(plain));
  // The pixel lock that made target_surface refuse this layer does not stop a read.
  EXPECT_EQ(*read_target_surface(d, pixels_locked, Value()), d.layer(pixels_locked)->surface());
}

TEST(TargetSurface, AChannelForAFilterHoldsEveryCanvasTile) {
  // 600 / 256 rounds up to 3 columns and 300 / 256 to 2 rows, so the 6 expected tiles include the
  // partly covered ones at the right and bottom edges.
  doc::Document d("Untitled", 600, 300, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Layer"));
  d.channels.push_back(channel_of("Alpha 1", 0));
  // A success that holds null means the target is no channel. It is not an error, so callers must
  // test the pointer as well as the result.
  EXPECT_EQ(*paint_target::channel_surface_for_filter(d, d.layers[0].id, Value()), nullptr);
  auto s = paint_target::channel_surface_for_filter(d, std::nullopt, parse(R"({"target":{"channel":0}})"));
  ASSERT_TRUE(s) << error_of(s);
  EXPECT_EQ((*s)->tiles().size(), 6u);  // 3 × 2 tiles of 256
}

TEST(ChannelRouting, ARoutedCommandFollowsThePanelUnlessItNamesATarget) {
  Session s;
  DocState& state = open(s);
  // A copy, not a reference: it keeps the tiles from before the commands for the comparisons
  // below.
  const Surface layer_before = *layer(state).surface();
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":1})")));
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value()));
  // "Alpha 2" was white, so inverting gives 0. Channel 0 was black already and would read 1 had it
  // been inverted too.
  EXPECT_EQ(pixel(state.document().channels[1].surface, 10, 10), std::vector<float>{0});
  EXPECT_EQ(pixel(state.document().channels[0].surface, 10, 10), std::vector<float>{0});
  EXPECT_EQ(layer(state).surface()->tiles(), layer_before.tiles());
  // A named target wins over the panel.
  ASSERT_TRUE(s.execute("image.adjustments.invert", parse(R"({"target":{"channel":0}})")));
  EXPECT_EQ(pixel(state.document().channels[0].surface, 10, 10), std::vector<float>{1});
  EXPECT_EQ(pixel(state.document().channels[1].surface, 10, 10), std::vector<float>{0});
  // Undo restores the channel but not the panel's target.
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(pixel(state.document().channels[0].surface, 10, 10), std::vector<float>{0});
  EXPECT_EQ(state.view.target.kind, channel_view::ChannelTargetKind::Alpha);

  // The composite with a Quick Mask aims at the Quick Mask; without one at the layer again.
  ASSERT_TRUE(s.execute("channel.target.composite", Value()));
  // Put in directly, so the panel's target stays on the composite and only the presence of the
  // Quick Mask changes the routing.
  change(state, [](doc::Document& d) { d.quick_mask = channel_of("Quick Mask", 0); });
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value()));
  // The mask was never painted, yet its last pixel goes from 0 to 1: the invert covers the whole
  // canvas and not just pixels written before.
  EXPECT_EQ(pixel(state.document().quick_mask->surface, 63, 63), std::vector<float>{1});
  EXPECT_EQ(layer(state).surface()->tiles(), layer_before.tiles());
  change(state, [](doc::Document& d) { d.quick_mask.reset(); });
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value()));
  EXPECT_NE(layer(state).surface()->tiles(), layer_before.tiles());
}

TEST(ChannelRouting, AFilterOnATargetedChannelFiltersTheChannelOnly) {
  Session s;
  DocState& state = open(s);
  // White on the left half of the channel puts a hard edge at x = 32 for the blur to soften.
  change(state, [](doc::Document& d) {
    const float white[1] = {1};
    d.channels[0].surface.fill_rect({0, 0, 32, 64}, white);
  });
  const Surface layer_before = *layer(state).surface();
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"Alpha 1"})")));
  auto r = s.execute("filter.blur.gaussianBlur", parse(R"({"radius":4})"));
  ASSERT_TRUE(r) << error_of(r);
  // Column 32 is the first black one, so it was 0 before the blur. The wide bounds prove that
  // white spread into it without fixing the exact kernel.
  const float edge = pixel(state.document().channels[0].surface, 32, 10)[0];
  EXPECT_GT(edge, 0.1f);
  EXPECT_LT(edge, 0.9f);
  EXPECT_EQ(layer(state).surface()->tiles(), layer_before.tiles());
  // A channel that is gone is reported, not silently skipped, and nothing changes.
  const std::size_t steps = state.history.undo_entries().size();
  // The panel still targets "Alpha 1", which exists. A named target that is missing must fail and
  // not fall back to the panel's.
  EXPECT_EQ(error_of(s.execute("filter.blur.gaussianBlur", parse(R"({"radius":4,"target":{"channel":7}})"))),
            "no alpha channel 7 (document has 2)");
  EXPECT_EQ(error_of(s.execute("image.adjustments.invert", parse(R"({"target":{"channel":7}})"))),
            "no alpha channel 7 (document has 2)");
  EXPECT_EQ(state.history.undo_entries().size(), steps);
}

TEST(ChannelRouting, AColourChannelTargetConfinesTheChangeToThatChannel) {
  Session s;
  DocState& state = open(s);
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"Green"})")));
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value()));
  // Green goes from 0.4 to 1 - 0.4 = 0.6 while red and blue keep 0.2 and 0.6. The tolerance of
  // 0.003 is below one 8-bit step (1 / 255, about 0.0039), so a value one step off fails.
  const auto p = pixel(*layer(state).surface(), 10, 10);
  EXPECT_NEAR(p[0], 0.2f, 0.003f);
  EXPECT_NEAR(p[1], 0.6f, 0.003f);
  EXPECT_NEAR(p[2], 0.6f, 0.003f);
  EXPECT_EQ(p[3], 1.0f);
  // Transparent pixels stay transparent.
  EXPECT_EQ(pixel(*layer(state).surface(), 50, 10)[3], 0.0f);
}

TEST(EditClear, OnAColourChannelMovesOnlyThatChannelThroughTheSelection) {
  Session s;
  DocState& state = open(s);
  change(state, [](doc::Document& d) {
    Surface selection(GREY8);
    // 128 / 255 is an exact 8-bit value, so storing the selection adds no rounding to the blend
    // checked below.
    const float half[1] = {128.0f / 255.0f};
    const float full[1] = {1};
    selection.fill_rect({0, 0, 10, 10}, full);
    selection.fill_rect({10, 0, 20, 10}, half);
    d.selection = std::move(selection);
  });
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"Red"})")));
  ASSERT_TRUE(s.execute("edit.clear", Value()));  // background white
  const Surface& pixels = *layer(state).surface();
  auto p = pixel(pixels, 5, 5);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_NEAR(p[1], 0.4f, 0.003f);
  EXPECT_NEAR(p[2], 0.6f, 0.003f);
  EXPECT_EQ(p[3], 1.0f);
  // Partial selection blends towards the background: 0.2 + 0.8 × 0.502 is about 0.60. A fully
  // selected pixel reaches 1, and one outside stays at 0.2.
  EXPECT_NEAR(pixel(pixels, 15, 5)[0], 0.2f + 0.8f * 128.0f / 255.0f, 0.005f);
  EXPECT_NEAR(pixel(pixels, 5, 20)[0], 0.2f, 0.003f);
  EXPECT_EQ(state.history.current_label(), "Clear");

  // An empty selection changes nothing, and still succeeds.
  const Surface before = pixels;
  // This selection is present but selects nothing, which is a different state from having no
  // selection at all.
  change(state, [](doc::Document& d) { d.selection = Surface(GREY8); });
  ASSERT_TRUE(s.execute("edit.clear", Value()));
  EXPECT_EQ(layer(state).surface()->tiles(), before.tiles());
}

TEST(TargetedChannel, NamesOnlyTheQuickMaskAndAlphaChannels) {
  Session s;
  // Asked before any document is open, the answer is none and not a failure.
  EXPECT_FALSE(paint_target::targeted_channel(s));
  DocState& state = open(s);
  EXPECT_FALSE(paint_target::targeted_channel(s));
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":1})")));
  // The answer has the shape of a command's own `target` parameter, the same form the routing
  // tests pass in.
  EXPECT_EQ(paint_target::targeted_channel(s), parse(R"({"target":{"channel":1}})"));
  // A colour channel is part of the layer's pixels and has no surface of its own, so it is not
  // reported here.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"Blue"})")));
  EXPECT_FALSE(paint_target::targeted_channel(s));
  ASSERT_TRUE(s.execute("channel.target.composite", Value()));
  change(state, [](doc::Document& d) { d.quick_mask = channel_of("Quick Mask", 0); });
  EXPECT_EQ(paint_target::targeted_channel(s), parse(R"({"target":"quickMask"})"));
}

}  // namespace
}  // namespace ostrel::engine
