/*
 * Drives the alpha channel commands through Session::execute, as a caller would, and checks the
 * returned JSON, the document, the channel view and the history. The tests build small documents
 * with open and then run commands in sequence, so later expectations rest on the channels, targets
 * and names left by earlier steps. Exact error texts are compared as well, which makes a change of
 * wording show up here.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "channel_test_helpers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace channel_test;

using base::json::Value;
using color::ColorMode;
using color::SampleType;
using raster::Surface;

// A 16 × 8 RGB document: "Layer" opaque (0.2, 0.4, 0.6) over the canvas; the alpha channels named.
DocState& open(Session& s, std::initializer_list<std::string> alphas = {}, SampleType depth = SampleType::U8) {
  // The colour is the same over the whole canvas, so a test may sample at whatever point it likes.
  // Added alpha channels have no pixels written and take the depth of the document.
  doc::Document d("Doc", 16, 8, ColorMode::Rgb, depth);
  doc::Layer layer = test::pixel_layer("Layer");
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1};
  layer.content.raster()->fill_rect({0, 0, 16, 8}, colour);
  d.layers.push_back(std::move(layer));
  for (const std::string& name : alphas) {
    doc::AlphaChannel c;
    c.name = name;
    c.surface = Surface(color::PixelFormat{ColorMode::Grayscale, depth, false});
    d.channels.push_back(std::move(c));
  }
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

const doc::AlphaChannel& channel(const DocState& state, std::size_t i) {
  return state.document().channels.at(i);
}

TEST(NewChannel, DefaultsFillsAndTargetsTheNewChannel) {
  Session s;
  // The third name differs from "Alpha 2" in case alone. The expected new name is still "Alpha 2",
  // so the search for a free number has to tell upper from lower case.
  DocState& state = open(s, {"Alpha 1", "Alpha 3", "alpha 2"});
  auto r = s.execute("channel.new", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"channel":3})"));
  const doc::AlphaChannel& made = channel(state, 3);
  EXPECT_EQ(made.name, "Alpha 2");
  EXPECT_EQ(made.opacity, 0.5f);
  EXPECT_EQ(made.indicates, doc::ColorIndicates::MaskedAreas);
  EXPECT_EQ(made.color.to_rgb(), (std::array<float, 3>{1, 0, 0}));
  EXPECT_FALSE(made.spot);
  // A channel made without a fill stores no tiles, and missing tiles read as 0.
  EXPECT_TRUE(made.surface.tiles().empty());
  EXPECT_EQ(state.view.target, (channel_view::ChannelTarget{channel_view::ChannelTargetKind::Alpha, 3}));
  EXPECT_EQ(state.view.alpha_visible, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(state.history.current_label(), "New Channel");

  struct Case {
    std::string_view params;
    float value;  // at (3, 3)
    float opacity;
    doc::ColorIndicates indicates;
  };
  // These requests succeed with a fallback: opacity is clamped to 0 to 100 percent, a selection
  // fill without a selection gives 0, an unknown fill gives 0, and an unknown `indicates` gives
  // MaskedAreas. The last row also shows that "spot" is not a way to make a spot channel here.
  const Case cases[] = {
      {R"({"fill":"white","opacity":150})", 1.0f, 1.0f, doc::ColorIndicates::MaskedAreas},
      {R"({"fill":"selection","opacity":-5})", 0.0f, 0.0f, doc::ColorIndicates::MaskedAreas},
      {R"({"fill":"grey","indicates":"selected"})", 0.0f, 0.5f, doc::ColorIndicates::SelectedAreas},
      {R"({"indicates":"spot","color":"#00ff0080"})", 0.0f, 0.5f, doc::ColorIndicates::MaskedAreas},
  };
  const std::size_t channels = state.document().channels.size();
  // A value of the wrong type is refused, unlike one out of range, and the count afterwards shows
  // that no channel was added.
  EXPECT_EQ(error_of(s.execute("channel.new", parse(R"({"fill":"grey","opacity":"x"})"))),
            "invalid parameters for `channel.new`: `opacity` must be a number, not \"x\"");
  EXPECT_EQ(state.document().channels.size(), channels);
  for (const Case& c : cases) {
    auto made_one = s.execute("channel.new", parse(c.params));
    ASSERT_TRUE(made_one) << c.params;
    const doc::AlphaChannel& ch = channel(state, (*made_one)["channel"].get<std::size_t>());
    EXPECT_EQ(sample(ch.surface, 3, 3), c.value) << c.params;
    EXPECT_EQ(ch.opacity, c.opacity) << c.params;
    EXPECT_EQ(ch.indicates, c.indicates) << c.params;
    EXPECT_FALSE(ch.spot) << c.params;
  }
  // Belongs to the last row of the table: the 80 at the end of the colour is its alpha, which is
  // dropped in favour of 1.
  EXPECT_EQ(state.document().channels.back().color, (color::Color{ColorMode::Rgb, {0, 1, 0, 0}, 1}));
}

TEST(DuplicateChannel, CopiesColourChannelsInvertsAndMakesDocuments) {
  Session s;
  DocState& state = open(s);
  auto r = s.execute("channel.duplicate", parse(R"({"channel":"red"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"channel":0,"document":0})"));
  EXPECT_EQ(channel(state, 0).name, "Red copy");
  // The tolerance is just under one 8-bit step, 1/255 or about 0.0039, so a value stored one step
  // off would fail.
  EXPECT_NEAR(sample(channel(state, 0).surface, 5, 5), 0.2f, 0.003f);
  ASSERT_TRUE(s.execute("channel.duplicate", parse(R"({"channel":"red","invert":true,"name":"Not red"})")));
  EXPECT_EQ(channel(state, 1).name, "Not red");
  EXPECT_NEAR(sample(channel(state, 1).surface, 5, 5), 0.8f, 0.003f);
  EXPECT_EQ(error_of(s.execute("channel.duplicate", parse(R"({"channel":"composite","invert":"yes"})"))),
            "invalid parameters for `channel.duplicate`: `invert` must be a boolean, not \"yes\"");
  ASSERT_TRUE(s.execute("channel.duplicate", parse(R"({"channel":"composite"})")));
  EXPECT_EQ(channel(state, 2).name, "RGB copy");
  // The composite is copied as luminosity: 0.0598 + 0.2348 + 0.0684 = 0.363. The wider tolerance
  // leaves room for rounding to 8 bits.
  EXPECT_NEAR(sample(channel(state, 2).surface, 5, 5), 0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.6f, 0.006f);

  // Copying into a new document must not add a history step to the source, so the count is taken
  // first and compared at the end. By then the new document is active, and the source is reached
  // through s.docs[0].
  const std::size_t steps = state.history.undo_entries().size();
  r = s.execute("channel.duplicate", parse(R"({"channel":0,"document":"new"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"document":1})"));
  EXPECT_EQ(*s.active, 1u);
  const doc::Document& made = s.docs[1].document();
  EXPECT_EQ(made.name, "Red copy copy");
  EXPECT_EQ(made.mode, ColorMode::Grayscale);
  ASSERT_EQ(made.layers.size(), 1u);
  EXPECT_EQ(made.layers[0].name, "Background");
  EXPECT_TRUE(made.layers[0].locks.transparency && made.layers[0].locks.position);
  // Two samples per pixel, grey followed by alpha.
  std::vector<float> px(2);
  made.layers[0].surface()->read_pixel(5, 5, px);
  EXPECT_NEAR(px[0], 0.2f, 0.003f);
  EXPECT_EQ(px[1], 1.0f);
  EXPECT_EQ(s.docs[0].history.undo_entries().size(), steps);
}

TEST(DuplicateChannel, IntoAnotherDocumentTakesItsDepthAndReturns) {
  Session s;
  open(s, {}, SampleType::U16);
  // Opened second, so the 8-bit document is the active one at index 1 and the 16-bit one at index
  // 0 is the destination. The copy has to take the destination's depth and leave index 1 active.
  DocState& source = open(s, {"Alpha 1"});
  (void)source;
  auto r = s.execute("channel.duplicate", parse(R"({"channel":"Alpha 1","document":0})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"channel":0,"document":0})"));
  EXPECT_EQ(*s.active, 1u);
  EXPECT_EQ(s.docs[0].document().channels.at(0).surface.format().sample, SampleType::U16);
  EXPECT_EQ(s.docs[0].document().channels.at(0).name, "Alpha 1 copy");

  const std::string id = "invalid parameters for `channel.duplicate`: ";
  EXPECT_EQ(error_of(s.execute("channel.duplicate", parse(R"({"channel":"nothing"})"))), id + "missing or unknown `channel`");
  EXPECT_EQ(error_of(s.execute("channel.duplicate", parse(R"({"channel":4})"))), id + "no alpha channel 4");
  EXPECT_EQ(error_of(s.execute("channel.duplicate", parse(R"({"channel":"quickMask"})"))), id + "not in Quick Mask mode");
  EXPECT_EQ(error_of(s.execute("channel.duplicate", parse(R"({"channel":0,"document":9})"))), "no open document 9");
  doc::Document small("Small", 4, 4, ColorMode::Rgb, SampleType::U8);
  s.add_document(std::move(small), std::nullopt);
  // Adding the small document made it active, so the source has to be chosen again before the size
  // check is tried.
  ASSERT_TRUE(s.set_active(1));
  EXPECT_EQ(error_of(s.execute("channel.duplicate", parse(R"({"channel":0,"document":2})"))),
            id + "the destination document must have the same size");
  EXPECT_EQ(*s.active, 1u);
}

TEST(DeleteRenameMove, KeepTheViewOnTheSameChannels) {
  Session s;
  DocState& state = open(s, {"A", "B", "C"});
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"C"})")));
  // Deleting a channel before the target keeps the same channel targeted.
  ASSERT_TRUE(s.execute("channel.delete", parse(R"({"channel":"A"})")));
  // "C" was at index 2 and moves to 1 when "A" goes. The visibility flags lose their first entry
  // in the same way.
  EXPECT_EQ(state.view.target, (channel_view::ChannelTarget{channel_view::ChannelTargetKind::Alpha, 1}));
  EXPECT_EQ(state.view.alpha_visible, (std::vector<bool>{false, true}));
  // Deleting the targeted channel (no `channel`) goes back to the composite, colours shown.
  ASSERT_TRUE(s.execute("channel.delete", Value()));
  EXPECT_EQ(state.view.target.kind, channel_view::ChannelTargetKind::Composite);
  EXPECT_TRUE(state.view.color_hidden.empty());
  ASSERT_EQ(state.document().channels.size(), 1u);
  EXPECT_EQ(channel(state, 0).name, "B");
  // With the composite targeted there is no channel to fall back on, so a call without parameters
  // is now an error.
  EXPECT_EQ(error_of(s.execute("channel.delete", Value())), "invalid parameters for `channel.delete`: missing `channel`");

  ASSERT_TRUE(s.execute("channel.new", parse(R"({"name":"D"})")));
  ASSERT_TRUE(s.execute("channel.new", parse(R"({"name":"E"})")));
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"B"})")));
  // The order is B, D, E, and 99 is clamped to the last place, giving D, E, B. Target and
  // visibility follow "B" from index 0 to 2.
  auto r = s.execute("channel.move", parse(R"({"channel":"B","to":99})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"channel":2})"));
  EXPECT_EQ(channel(state, 2).name, "B");
  EXPECT_EQ(state.view.target.index, 2u);
  EXPECT_EQ(state.view.alpha_visible, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(state.history.current_label(), "Channel Order");
  // Moving a channel to the place it already has succeeds but records no history step.
  const std::size_t steps = state.history.undo_entries().size();
  EXPECT_EQ(*s.execute("channel.move", parse(R"({"channel":2,"to":2})")), parse(R"({"channel":2})"));
  EXPECT_EQ(state.history.undo_entries().size(), steps);
  EXPECT_EQ(error_of(s.execute("channel.move", parse(R"({"channel":0,"to":-1})"))),
            "invalid parameters for `channel.move`: missing `to`");

  // Surrounding blanks are trimmed from a name, and one made of blanks alone counts as missing.
  // Two channels may bear the same name.
  ASSERT_TRUE(s.execute("channel.rename", parse(R"({"channel":0,"name":"  Mask  "})")));
  EXPECT_EQ(channel(state, 0).name, "Mask");
  ASSERT_TRUE(s.execute("channel.rename", parse(R"({"channel":1,"name":"Mask"})")));
  EXPECT_EQ(error_of(s.execute("channel.rename", parse(R"({"channel":0,"name":"   "})"))),
            "invalid parameters for `channel.rename`: missing `name`");
  EXPECT_EQ(error_of(s.execute("channel.rename", parse(R"({"channel":"Red","name":"x"})"))),
            "invalid parameters for `channel.rename`: `channel` must name an alpha channel (index or name)");
  EXPECT_EQ(error_of(s.execute("channel.rename", parse(R"({"channel":5,"name":"x"})"))),
            "invalid parameters for `channel.rename`: no alpha channel 5 (document has 3)");
}

}  // namespace
}  // namespace ostrel::engine
