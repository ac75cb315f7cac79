/*
 * Runs channel.newSpot and channel.mergeSpot on 8 × 8 documents built by image() and
 * spot_channel(). A new spot channel is checked for its ink, solidity, coverage and place in the
 * view; a merge is checked by the pixels of the Background layer that replaces the layers, and by
 * the channel it uses up. The session's channel target links the commands: newSpot leaves it
 * alone, while mergeSpot takes its channel from it when no parameter names one. Expected pixels
 * come from laying the ink over the composite in sRGB.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "channel_test_helpers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace channel_test;

using base::json::Value;
using channel_view::ChannelTarget;
using channel_view::ChannelTargetKind;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using raster::Surface;

// One sample per pixel and no alpha, the format a new spot channel gets in an 8-bit document.
const PixelFormat GREY8{ColorMode::Grayscale, SampleType::U8, false};

color::Color rgb(float r, float g, float b) {
  // RGB needs three of the four component slots; the last stays 0 so that whole colours can be
  // compared for equality.
  return color::Color{ColorMode::Rgb, {r, g, b, 0}, 1};
}

// Coverage is the amount of ink over the whole canvas, from 0 for none to 1 for full; solidity is
// how far the ink hides what lies under it.
doc::AlphaChannel spot_channel(std::string name, const color::Color& ink, float solidity, float coverage,
                               SampleType depth = SampleType::U8) {
  doc::AlphaChannel c;
  c.name = std::move(name);
  c.surface = Surface(PixelFormat{ColorMode::Grayscale, depth, false});
  const float v[1] = {coverage};
  // Without coverage nothing is painted, and the empty surface reads as 0.
  if (coverage > 0) c.surface.fill_rect({0, 0, 8, 8}, v);
  c.spot = std::pair{ink, solidity};
  return c;
}

// An 8 × 8 RGB document: one layer of `colour` over its left half (the right half transparent).
doc::Document image(const std::array<float, 4>& colour, ColorMode mode = ColorMode::Rgb) {
  // The mode applies to the document alone; the layer below is RGB with alpha whichever mode is
  // passed.
  doc::Document d("Doc", 8, 8, mode, SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer", PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  layer.content.raster()->fill_rect({0, 0, 4, 8}, colour);
  d.layers.push_back(std::move(layer));
  return d;
}

TEST(NewSpotChannel, DefaultsSelectionAndView) {
  Session s;
  doc::Document d = image({1, 1, 1, 1});
  Surface selection(GREY8);
  const float one[1] = {1};
  // The selection takes in the top left corner, so (1, 1) lies inside it and (5, 5) outside.
  selection.fill_rect({0, 0, 2, 2}, one);
  d.selection = selection;
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  d.channels.push_back(alpha);
  s.add_document(std::move(d), std::nullopt);
  // An alpha channel is targeted first so that the checks on the view can tell whether the new
  // channel takes the target over.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"Alpha 1"})")));

  auto r = s.execute("channel.newSpot", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"channel":1})"));
  const DocState* state = s.active_doc();
  const doc::AlphaChannel& made = state->document().channels[1];
  EXPECT_EQ(made.name, "Spot Color 1");
  // Without parameters the ink is red and the solidity 0.
  EXPECT_EQ(made.spot, (std::pair{rgb(1, 0, 0), 0.0f}));
  EXPECT_EQ(made.color, rgb(1, 0, 0));
  EXPECT_EQ(made.opacity, 0.5f);
  // The selection becomes the ink's coverage by default: full inside, none outside.
  EXPECT_EQ(sample(made.surface, 1, 1), 1.0f);
  EXPECT_EQ(sample(made.surface, 5, 5), 0.0f);
  EXPECT_EQ(made.surface.format(), GREY8);
  EXPECT_EQ(state->history.current_label(), "New Spot Channel");
  // Shown beside the targeted channel, which stays targeted.
  EXPECT_EQ(state->view.target, (ChannelTarget{ChannelTargetKind::Alpha, 0}));
  EXPECT_EQ(state->view.alpha_visible, (std::vector<bool>{true, true}));

  struct Case {
    std::string_view params;
    std::string name;
    float solidity;
    float at_1_1;
    color::Color ink;
  };
  // Solidity is a percentage held to 0 to 100, so 250 gives 1 and -10 gives 0. Hex cc is 204, and
  // 204/255 is 0.8. A colour that can't be read falls back to red, and a given name keeps its
  // spaces. The last default name is number 3 although three spot channels exist by then, because
  // " Gold " uses up no number.
  const Case cases[] = {
      {R"({"fromSelection":false,"solidity":250})", "Spot Color 2", 1.0f, 0.0f, rgb(1, 0, 0)},
      {R"({"solidity":-10,"name":" Gold ","color":"#ffcc00"})", " Gold ", 0.0f, 1.0f,
       rgb(1, 0.8f, 0)},
      {R"({"color":"gold"})", "Spot Color 3", 0.0f, 1.0f, rgb(1, 0, 0)},
  };
  // Taken before the two refused calls, to show that neither adds a channel.
  const std::size_t channels = s.active_doc()->document().channels.size();
  EXPECT_EQ(error_of(s.execute("channel.newSpot", parse(R"({"fromSelection":"no"})"))),
            "invalid parameters for `channel.newSpot`: `fromSelection` must be a boolean, not \"no\"");
  EXPECT_EQ(error_of(s.execute("channel.newSpot", parse(R"({"solidity":"50"})"))),
            "invalid parameters for `channel.newSpot`: `solidity` must be a number, not \"50\"");
  EXPECT_EQ(s.active_doc()->document().channels.size(), channels);
  // The cases add to one session, so the default names they expect depend on their order.
  for (const Case& c : cases) {
    auto made_one = s.execute("channel.newSpot", parse(c.params));
    ASSERT_TRUE(made_one) << c.params;
    // Looked up again after each command, by the index in the reply, instead of keeping a
    // reference to the earlier document.
    const doc::AlphaChannel& ch = s.active_doc()->document().channels[(*made_one)["channel"].get<std::size_t>()];
    EXPECT_EQ(ch.name, c.name) << c.params;
    EXPECT_EQ(ch.spot, (std::pair{c.ink, c.solidity})) << c.params;
    EXPECT_EQ(sample(ch.surface, 1, 1), c.at_1_1) << c.params;
  }
}

TEST(MergeSpotChannel, InkOverTheComposite) {
  struct Case {
    std::array<float, 4> image;  // over the left half; the right half is transparent
    float solidity;
    float coverage;
    std::array<float, 3> left, right;
  };
  // The rows fit one rule: mix composite × ink towards the plain ink by solidity, then mix the
  // composite towards that by coverage. In the last row the transparent half counts as 0, so red
  // goes 0, then 0.5 by solidity, then 0.25 by coverage. Green over white goes 1, then 0 under the
  // ink, then 0.5 by coverage.
  const Case cases[] = {
      {{1, 1, 1, 1}, 0, 1, {1, 0, 0}, {0, 0, 0}},        // white takes the ink
      {{0, 0, 0, 1}, 0, 1, {0, 0, 0}, {0, 0, 0}},        // dark stays dark
      {{1, 1, 1, 1}, 1, 1, {1, 0, 0}, {1, 0, 0}},        // solid ink replaces, even transparency
      {{0, 0, 0, 1}, 1, 1, {1, 0, 0}, {1, 0, 0}},
      {{0.2f, 0.6f, 1, 1}, 0, 0, {0.2f, 0.6f, 1}, {0, 0, 0}},  // no ink: the composite, made opaque
      {{1, 1, 1, 1}, 0.5f, 0.5f, {1, 0.5f, 0.5f}, {0.25f, 0, 0}},
  };
  for (const Case& c : cases) {
    Session s;
    doc::Document d = image(c.image);
    // A second layer, so that ending with one layer shows that the merge flattens the document.
    d.layers.push_back(test::pixel_layer("Top"));
    d.channels.push_back(spot_channel("Spot", rgb(1, 0, 0), c.solidity, c.coverage));
    s.add_document(std::move(d), std::nullopt);
    auto r = s.execute("channel.mergeSpot", Value());
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, Value());
    const DocState& state = *s.active_doc();
    const doc::Document& merged = state.document();
    ASSERT_EQ(merged.layers.size(), 1u);
    const doc::Layer& background = merged.layers[0];
    EXPECT_EQ(background.name, "Background");
    EXPECT_TRUE(background.locks.transparency && background.locks.position);
    EXPECT_FALSE(background.locks.pixels || background.locks.all);
    // The layers from before are gone, so the active layer has to be the new Background.
    EXPECT_EQ(state.active, background.id);
    EXPECT_TRUE(merged.channels.empty());
    EXPECT_EQ(state.history.current_label(), "Merge Spot Channel");
    const Surface& pixels = *background.content.raster();
    // The layer format still has an alpha sample, although every pixel checked below is opaque.
    EXPECT_EQ(pixels.format(), (PixelFormat{ColorMode::Rgb, SampleType::U8, true}));
    const std::vector<float> left = pixel(pixels, 1, 1), right = pixel(pixels, 6, 6);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(left[k], c.left[k], 0.003f) << k;
      EXPECT_NEAR(right[k], c.right[k], 0.003f) << k;
    }
    EXPECT_EQ(left[3], 1.0f);
    EXPECT_EQ(right[3], 1.0f);
  }
}

TEST(MergeSpotChannel, ChoosesTheChannelAndResetsTheView) {
  Session s;
  doc::Document d = image({1, 1, 1, 1});
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  d.channels.push_back(alpha);
  d.channels.push_back(spot_channel("Blue ink", rgb(0, 0, 1), 0, 1));
  // The alpha channel is 0, the blue ink 1 and the green ink 2. With the green one last, a merge
  // that ignored the target and took the first spot would be noticed.
  d.channels.push_back(spot_channel("Green ink", rgb(0, 1, 0), 0, 1));
  s.add_document(std::move(d), std::nullopt);
  const std::string bad = "invalid parameters for `channel.mergeSpot`: ";

  // A targeted alpha channel without spot data is refused; so is one named.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":0})")));
  // A target that is no spot channel is an error; the command does not move on to the first spot
  // instead.
  EXPECT_EQ(error_of(s.execute("channel.mergeSpot", Value())), bad + "not a spot channel");
  EXPECT_EQ(error_of(s.execute("channel.mergeSpot", parse(R"({"channel":"Alpha 1"})"))), bad + "not a spot channel");
  EXPECT_EQ(error_of(s.execute("channel.mergeSpot", parse(R"({"channel":7})"))),
            bad + "no alpha channel 7 (document has 3)");
  // The name of a colour component is refused too, since it is no alpha channel.
  EXPECT_EQ(error_of(s.execute("channel.mergeSpot", parse(R"({"channel":"red"})"))),
            bad + "`channel` must name an alpha channel (index or name)");
  // Neither targeting a channel nor a refused merge leaves an undo step.
  EXPECT_EQ(s.active_doc()->history.undo_entries().size(), 0u);

  // A targeted spot is the one merged.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"Green ink"})")));
  ASSERT_TRUE(s.execute("channel.mergeSpot", Value()));
  const DocState* state = s.active_doc();
  ASSERT_EQ(state->document().channels.size(), 2u);
  EXPECT_EQ(state->document().channels[1].name, "Blue ink");
  // White under green ink keeps its green at 1; the blue ink would have taken it to 0.
  EXPECT_NEAR(pixel(*state->document().layers[0].content.raster(), 1, 1)[1], 1.0f, 0.003f);
  // The removal shifts channel indexes, so the target and both visibility lists go back to their
  // defaults instead of pointing at other channels.
  EXPECT_EQ(state->view.target, ChannelTarget{});
  EXPECT_TRUE(state->view.alpha_visible.empty());
  EXPECT_TRUE(state->view.color_hidden.empty());
  // On the composite, the first spot; then none is left.
  ASSERT_TRUE(s.execute("channel.mergeSpot", Value()));
  // The plain alpha channel is the one that remains, and it can't be merged.
  EXPECT_EQ(s.active_doc()->document().channels.size(), 1u);
  EXPECT_EQ(error_of(s.execute("channel.mergeSpot", Value())),
            "command `channel.mergeSpot` is not available right now: the document has no spot channels");
  // Undo gives the layers and the channel back.
  ASSERT_TRUE(s.undo());
  // One undo takes back the last merge alone, so the count goes from 1 to 2, not to 3.
  EXPECT_EQ(s.active_doc()->document().channels.size(), 2u);
}

TEST(MergeSpotChannel, CmykAndLabStoreTheResultInTheirOwnMode) {
  for (const ColorMode mode : {ColorMode::Cmyk, ColorMode::Lab}) {
    Session s;
    doc::Document d("Doc", 8, 8, mode, SampleType::U16);
    doc::Layer layer = doc::Layer::raster("Layer", PixelFormat{mode, SampleType::U16, true});
    // White is converted to the layer's own format, so the test need not know which samples stand
    // for white in CMYK or Lab.
    const std::vector<float> white = raster::from_rgba(layer.content.raster()->format(), {1, 1, 1, 1});
    layer.content.raster()->fill_rect({0, 0, 8, 8}, white);
    d.layers.push_back(std::move(layer));
    d.channels.push_back(spot_channel("Spot", rgb(0.2f, 0.5f, 0.8f), 0, 1, SampleType::U16));
    s.add_document(std::move(d), std::nullopt);
    // The ink multiplies the composite as the renderer makes it, in sRGB.
    const auto before = compose::flatten(s.active_doc()->document());
    ASSERT_TRUE(before);
    // Row 3, column 3 of rows 8 pixels wide, the same pixel that is read back below. It is copied
    // before the merge changes the document.
    const raster::Rgba paper = before->pixels[3 * 8 + 3];
    ASSERT_TRUE(s.execute("channel.mergeSpot", Value()));
    const Surface& pixels = *s.active_doc()->document().layers[0].content.raster();
    EXPECT_EQ(pixels.format(), (PixelFormat{mode, SampleType::U16, true}));
    // Computed in sRGB, stored as the document's mode stores that colour.
    const float ink[3] = {0.2f, 0.5f, 0.8f};
    // With solidity 0 and full coverage the rule comes down to composite × ink. The rendered paper
    // is used instead of an assumed 1, so any shift from converting white to the mode and back is
    // part of the expected value.
    const std::vector<float> want =
        raster::from_rgba(pixels.format(), {paper[0] * ink[0], paper[1] * ink[1], paper[2] * ink[2], 1});
    const std::vector<float> stored = pixel(pixels, 3, 3);
    // Compares every stored sample, alpha included; the message gives the mode and the sample that
    // failed.
    for (std::size_t k = 0; k < want.size(); ++k)
      EXPECT_NEAR(stored[k], want[k], 0.001f) << static_cast<int>(mode) << " " << k;
  }
}

// A Multichannel document shows its channels as printed inks; merging one of them prints that ink
// once, not over a composite that already holds it.
TEST(MergeSpotChannel, MultichannelInkIsPrintedOnce) {
  Session s;
  doc::Document d("Inks", 8, 8, ColorMode::Multichannel, SampleType::U8);
  doc::AlphaChannel grey = spot_channel("Grey", rgb(0.5f, 0.5f, 0.5f), 0, 1);
  // The display colour and opacity match the spot ink, so the composite shows the channel just as
  // the merge should print it.
  grey.color = rgb(0.5f, 0.5f, 0.5f);
  grey.opacity = 1.0f;
  d.channels.push_back(grey);
  s.add_document(std::move(d), std::nullopt);
  // The composite holds the ink once already.
  const auto before = compose::flatten(s.active_doc()->document());
  ASSERT_TRUE(before);
  EXPECT_NEAR(before->pixels[0][0], 0.5f, 0.01f);

  ASSERT_TRUE(s.execute("channel.mergeSpot", Value()));
  const doc::Document& merged = s.active_doc()->document();
  EXPECT_TRUE(merged.channels.empty());
  // White paper × 0.5 is 0.5. Printing over the composite, which already holds the ink, would give
  // 0.25, far outside the tolerance. The document had no layer before; the merge makes this one.
  const std::vector<float> p = pixel(*merged.layers[0].content.raster(), 4, 4);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], 0.5f, 0.01f) << k;
}

}  // namespace
}  // namespace ostrel::engine
