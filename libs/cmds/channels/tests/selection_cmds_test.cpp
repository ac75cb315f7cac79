/*
 * Checks the commands that move a selection to and from channels, the luminosity selection and the
 * switch in and out of Quick Mask mode. open() supplies a document whose selection and alpha
 * channel overlap in one quarter, so four sample points tell the operations apart. Each command
 * runs through a Session, and the tests then read the returned JSON, the resulting planes and the
 * history label. Document references are taken again after commands or further openings, as both
 * can replace what they point to.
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
using color::PixelFormat;
using color::SampleType;
using raster::Surface;

// Selections use this 8-bit format whatever the document's depth, while the alpha channel below
// takes the depth of the document.
const PixelFormat GREY8{ColorMode::Grayscale, SampleType::U8, false};

// A 16 × 8 document: "Layer" opaque (0.2, 0.4, 0.6) over its left half; the left half selected;
// alpha channel "Alpha 1" white over its top half.
DocState& open(Session& s, ColorMode mode = ColorMode::Rgb, SampleType depth = SampleType::U8) {
  doc::Document d("Doc", 16, 8, mode, depth);
  doc::Layer layer = doc::Layer::raster("Layer", PixelFormat{mode, depth, true});
  // The layer format includes alpha, so a colour needs one value more than the mode has channels:
  // two for grey, four for RGB. Another mode would need its own list here.
  std::vector<float> colour = mode == ColorMode::Grayscale ? std::vector<float>{0.3f, 1} : std::vector<float>{0.2f, 0.4f, 0.6f, 1};
  layer.content.raster()->fill_rect({0, 0, 8, 8}, colour);
  d.layers.push_back(std::move(layer));
  Surface selection(GREY8);
  const float one[1] = {1};
  selection.fill_rect({0, 0, 8, 8}, one);
  d.selection = std::move(selection);
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface = Surface(PixelFormat{ColorMode::Grayscale, depth, false});
  // The selection covers the left half and the channel the top half. So (2, 2) lies in both, (2,
  // 6) only in the selection, (12, 2) only in the channel and (12, 6) in neither.
  alpha.surface.fill_rect({0, 0, 16, 4}, one);
  d.channels.push_back(std::move(alpha));
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

TEST(SaveSelection, NewChannelsAndOperationsOnAnExistingOne) {
  Session s;
  DocState& state = open(s);
  // An existing channel without an operation still makes a new one; blank names take the default.
  auto r = s.execute("select.saveSelection", parse(R"({"channel":"Alpha 1","name":"   "})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"channel":1,"document":0,"name":"Alpha 2"})"));
  // The new channel holds the selection and not a copy of "Alpha 1": (2, 6) is selected but lies
  // outside that channel's white top half.
  EXPECT_EQ(sample(state.document().channels[1].surface, 2, 6), 1.0f);
  EXPECT_EQ(sample(state.document().channels[1].surface, 12, 6), 0.0f);
  EXPECT_EQ(state.history.current_label(), "Save Selection");

  struct Case {
    const char* op;
    float at_2_2, at_2_6, at_12_2, at_12_6;  // channel "Alpha 1" afterwards
  };
  // Add is the union of both, so only (12, 6) stays 0. Subtract takes the selection out of the
  // channel and leaves (12, 2). Intersect keeps (2, 2), the one point in both.
  const Case cases[] = {
      {"replace", 1, 1, 0, 0}, {"add", 1, 1, 1, 0}, {"subtract", 0, 0, 1, 0}, {"intersect", 1, 0, 0, 0}};
  for (const Case& c : cases) {
    // A new session per operation, since each one overwrites the channel that the next has to
    // start from.
    Session t;
    DocState& st = open(t);
    // A name given with an operation renames the existing channel, trimmed of its blanks.
    auto done = t.execute("select.saveSelection", Value{{"channel", 0}, {"operation", c.op}, {"name", " Kept "}});
    ASSERT_TRUE(done) << c.op << ": " << error_of(done);
    EXPECT_EQ(*done, parse(R"({"channel":0,"document":0,"name":"Kept"})")) << c.op;
    const Surface& ch = st.document().channels[0].surface;
    EXPECT_EQ((std::array{sample(ch, 2, 2), sample(ch, 2, 6), sample(ch, 12, 2), sample(ch, 12, 6)}),
              (std::array{c.at_2_2, c.at_2_6, c.at_12_2, c.at_12_6}))
        << c.op;
  }
  const std::string id = "invalid parameters for `select.saveSelection`: ";
  EXPECT_EQ(error_of(s.execute("select.saveSelection", parse(R"({"operation":"merge"})"))),
            id + "unknown operation `merge`");
  // Once an operation is given, the channel has to be an existing alpha channel to combine with. A
  // colour channel and an index past the end are refused alike.
  EXPECT_EQ(error_of(s.execute("select.saveSelection", parse(R"({"channel":"Red","operation":"add"})"))),
            id + "`channel` must be \"new\" or an existing alpha channel");
  EXPECT_EQ(error_of(s.execute("select.saveSelection", parse(R"({"channel":9,"operation":"add"})"))),
            id + "`channel` must be \"new\" or an existing alpha channel");
  // The original channel and the one made by the first command; the refused calls added none.
  EXPECT_EQ(state.document().channels.size(), 2u);
}

TEST(SaveSelection, IntoAnotherDocumentAtItsDepthAndBack) {
  Session s;
  // Document 0 is 16-bit, document 1 has the usual 8-bit setup and document 2 is too small to
  // match. The returned references are dropped because the next opening can move the states.
  open(s, ColorMode::Rgb, SampleType::U16);
  open(s);
  doc::Document small("Small", 4, 4, ColorMode::Rgb, SampleType::U8);
  s.add_document(std::move(small), std::nullopt);
  // The last opened document is active, so the source has to be chosen explicitly.
  ASSERT_TRUE(s.set_active(1));
  auto r = s.execute("select.saveSelection", parse(R"({"document":0,"channel":0,"operation":"replace"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*s.active, 1u);
  // Opening more documents moved the states: read them by index.
  const DocState& deep = s.docs[0];
  EXPECT_EQ(deep.document().channels[0].surface.format().sample, SampleType::U16);
  // Replaced by the other document's selection: (2, 6) went from 0 to 1, and (12, 2) from 1 to 0.
  EXPECT_EQ(sample(deep.document().channels[0].surface, 2, 6), 1.0f);
  EXPECT_EQ(sample(deep.document().channels[0].surface, 12, 2), 0.0f);
  // The step belongs to the history of the document that was changed, although another one is
  // active.
  EXPECT_EQ(deep.history.current_label(), "Save Selection");
  EXPECT_EQ(error_of(s.execute("select.saveSelection", parse(R"({"document":2})"))),
            "invalid parameters for `select.saveSelection`: the destination document must have the same size");
  EXPECT_EQ(*s.active, 1u);
}

TEST(LoadSelection, SourcesOperationsAndLabels) {
  Session s;
  DocState& state = open(s);
  auto r = s.execute("select.loadSelection", parse(R"({"channel":"Alpha 1","operation":"intersect"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"selected":true})"));
  // Points into the current document, so it is used before the next command and not after it.
  const Surface* sel = &*state.document().selection;
  EXPECT_EQ(sample(*sel, 2, 2), 1.0f);
  EXPECT_EQ(sample(*sel, 2, 6), 0.0f);
  EXPECT_EQ(sample(*sel, 12, 2), 0.0f);

  // The panel's target, a colour channel here.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"blue"})")));
  ASSERT_TRUE(s.execute("select.loadSelection", parse(R"({"channel":"targeted","operation":"replace"})")));
  // The blue plane of the layer becomes the selection, so a value of 0.6 selects these pixels
  // partially.
  EXPECT_NEAR(sample(*state.document().selection, 2, 6), 0.6f, 0.003f);
  EXPECT_EQ(state.history.current_label(), "Load Selection");

  ASSERT_TRUE(s.execute("select.loadSelection", parse(R"({"channel":"transparency"})")));
  EXPECT_EQ(state.history.current_label(), "Load Transparency");
  // Transparency follows the layer's alpha: 1 over the opaque left half and 0 over the unpainted
  // right half.
  EXPECT_EQ(sample(*state.document().selection, 2, 6), 1.0f);
  EXPECT_EQ(sample(*state.document().selection, 12, 6), 0.0f);

  r = s.execute("select.loadSelection", parse(R"({"channel":"selection","operation":"subtract"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"selected":false})"));
  // A selection minus itself is empty, and an empty result is stored as no selection and not as a
  // blank surface.
  EXPECT_FALSE(state.document().selection);

  const std::string id = "invalid parameters for `select.loadSelection`: ";
  EXPECT_EQ(error_of(s.execute("select.loadSelection", Value())), id + "missing `channel`");
  EXPECT_EQ(error_of(s.execute("select.loadSelection", parse(R"({"channel":0,"operation":""})"))),
            id + "unknown operation ``");
  EXPECT_EQ(error_of(s.execute("select.loadSelection", parse(R"({"channel":"Cyan"})"))), id + "unknown `channel`");
}

TEST(LoadLuminosity, IsTheGreyOfTheMergedImage) {
  Session s;
  DocState& state = open(s);
  ASSERT_TRUE(s.execute("select.loadLuminosity", Value()));
  // The weighted sum is 0.0598 + 0.2348 + 0.0684, about 0.363. The tolerance is a little over one
  // 8-bit step, to allow for rounding along the way.
  EXPECT_NEAR(sample(*state.document().selection, 2, 2), 0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.6f, 0.006f);
  EXPECT_EQ(sample(*state.document().selection, 12, 2), 0.0f);
  Session g;
  DocState& grey = open(g, ColorMode::Grayscale);
  ASSERT_TRUE(g.execute("select.loadLuminosity", Value()));
  // Grey needs no weighting: 0.3 comes through as it is, within 8-bit rounding.
  EXPECT_NEAR(sample(*grey.document().selection, 2, 2), 0.3f, 0.003f);
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

TEST(QuickMask, EntersAndLeavesWithTheSelection) {
  struct Case {
    bool selection;  // the left half selected before entering
    doc::ColorIndicates indicates;
    float paint;     // painted into the Quick Mask at (1, 1) while on; negative: nothing painted
    float mask_at_12;  // the Quick Mask at (12, 2) after entering
    std::optional<float> selected_at_12;  // the selection at (12, 2) after leaving; none: no selection
  };
  // The blank mask is 1 for masked areas and 0 for selected areas. Left untouched, a blank turns
  // back into no selection. One painted pixel is enough to make it a real selection, so the third
  // case ends with 1 at the unpainted (12, 2). In the last case the right half was unselected and
  // stays 0.
  const Case cases[] = {
      {false, doc::ColorIndicates::MaskedAreas, -1, 1.0f, std::nullopt},
      {false, doc::ColorIndicates::SelectedAreas, -1, 0.0f, std::nullopt},
      {false, doc::ColorIndicates::MaskedAreas, 0.5f, 1.0f, 1.0f},
      {true, doc::ColorIndicates::MaskedAreas, -1, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    Session s;
    DocState& state = open(s);
    if (!c.selection) { ASSERT_TRUE(s.execute("select.deselect", Value())); }
    // Has to be set before entering, as the new mask takes its setting from the session.
    s.quick_mask_options.indicates = c.indicates;
    // Aims at an alpha channel first, so the check for the composite after entering proves that
    // the command moves the target.
    ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":0})")));
    EXPECT_EQ(error_of(s.execute("select.editInQuickMaskMode", parse(R"({"on":"yes"})"))),
              "invalid parameters for `select.editInQuickMaskMode`: `on` must be a boolean, not \"yes\"");
    ASSERT_FALSE(state.document().quick_mask);
    auto r = s.execute("select.editInQuickMaskMode", parse("{}"));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, parse(R"({"quickMask":true})"));
    ASSERT_TRUE(state.document().quick_mask);
    EXPECT_EQ(state.document().quick_mask->name, "Quick Mask");
    EXPECT_EQ(sample(state.document().quick_mask->surface, 12, 2), c.mask_at_12);
    // While the mode is on, the selection lives in the mask and the document has none.
    EXPECT_FALSE(state.document().selection);
    EXPECT_EQ(state.view.target.kind, channel_view::ChannelTargetKind::Composite);
    EXPECT_EQ(state.history.current_label(), "Edit in Quick Mask");
    const std::size_t steps = state.history.undo_entries().size();
    // Asking for the state it is already in succeeds but records no step.
    EXPECT_EQ(*s.execute("select.editInQuickMaskMode", parse(R"({"on":true})")), parse(R"({"quickMask":true})"));
    EXPECT_EQ(state.history.undo_entries().size(), steps);
    if (c.paint >= 0) {
      // Paints by swapping the document in directly, so no history step is added between entering
      // and leaving.
      doc::Document d = state.document();
      const float v[1] = {c.paint};
      d.quick_mask->surface.fill_rect({1, 1, 2, 2}, v);
      state.doc = std::make_shared<const doc::Document>(std::move(d));
    }
    // Without `on` the command toggles, which leaves the mode here.
    r = s.execute("select.editInQuickMaskMode", Value());
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, parse(R"({"quickMask":false})"));
    EXPECT_FALSE(state.document().quick_mask);
    EXPECT_EQ(state.history.current_label(), "Exit Quick Mask");
    const auto& sel = state.document().selection;
    if (c.selected_at_12) {
      ASSERT_TRUE(sel.has_value());
      EXPECT_EQ(sample(*sel, 12, 2), *c.selected_at_12);
    } else {
      EXPECT_FALSE(sel.has_value());
    }
  }
}

}  // namespace
}  // namespace ostrel::engine
