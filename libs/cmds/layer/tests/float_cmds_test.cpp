/*
 * Follows pixels that were lifted from a layer and are held in the document's state until they are
 * dropped, returned or discarded. The first group of tests plants such a piece by hand and checks
 * what undo and other commands do to it. The second group goes through `select.float` and
 * `select.drop` and checks offsets, the hole left behind, locks and availability. Both read the
 * history entries to tell whether a step was recorded.
 */
#include <gtest/gtest.h>

#include "float_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;
using base::json::Value;

// A document with one transparent pixel layer, a selection, and a red square floating above a hole
// left in that layer, moved by (dx, dy) since it was lifted.
class Floating : public ::testing::Test {
 protected:
  // The selection has the same 4 × 4 extent as the piece planted later, so its bounds can show
  // whether it travels along.
  void SetUp() override {
    doc::Document d = test::document_with({"Paint"});
    const float one = 1.0f;
    raster::Surface selection(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
    selection.fill_rect({0, 0, 4, 4}, std::span(&one, 1));
    d.selection = selection;
    session.add_document(std::move(d), std::nullopt);
    layer = test::id_of(state().document(), "Paint");
  }

  // Plants a piece without running `select.float`. The layer's present raster serves as the base,
  // and since that is transparent, any alpha found later must come from the piece. The current
  // revision is stored with it, and a test below makes the piece stale by advancing the document's
  // revision past that.
  void float_piece(std::int32_t dx, std::int32_t dy, bool mask = false) {
    raster::Surface piece(test::RGBA8);
    const float red[4] = {1, 0, 0, 1};
    piece.fill_rect({0, 0, 4, 4}, red);
    auto parts = std::make_shared<CutParts>(
        CutParts{layer, *state().document().layer(layer)->content.raster(), std::move(piece), mask});
    state().floating = FloatingSelection{std::move(parts), layer, dx, dy, state().revision};
  }

  DocState& state() { return *session.active_doc(); }
  // Reads the layer's own pixels, so a piece that is still floating does not show here.
  float alpha_at(std::int32_t x, std::int32_t y) {
    float px[4] = {};
    state().document().layer(layer)->content.raster()->read_pixel(x, y, px);
    return px[3];
  }

  Session session;
  doc::LayerId layer;
};

TEST_F(Floating, UndoPutsThePieceBackInsteadOfUndoing) {
  float_piece(5, 0);
  // Nothing to undo, yet Undo answers: the piece goes back and the history stays.
  EXPECT_EQ(session.execute("edit.undo", Value()), (Value{{"floating", "returned"}}));
  // The piece is gone with no step recorded. The second undo then finds nothing to do, so the
  // first one was used up by the piece alone.
  EXPECT_FALSE(state().floating.parts);
  EXPECT_TRUE(state().history.undo_entries().empty());
  EXPECT_EQ(session.execute("edit.undo", Value()).error().message(),
            "command `edit.undo` is not available right now: nothing to undo");
}

TEST_F(Floating, ViewCommandsKeepItAndOtherCommandsPutItDownFirst) {
  float_piece(5, 2);
  ASSERT_TRUE(session.execute("session.inspect", Value()));  // no row flag: puts it down
  EXPECT_FALSE(state().floating.parts);
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "Move"}));
  // Moved by (5, 2), the square covers (5, 2) to (9, 6), which includes (6, 3) and no longer (0,
  // 0).
  EXPECT_EQ(alpha_at(6, 3), 1.0f);  // the square moved by (5, 2)
  EXPECT_EQ(alpha_at(0, 0), 0.0f);
  // The selection moved with it.
  EXPECT_EQ(state().document().selection->content_bounds(), (geom::Rect{5, 2, 9, 6}));

  float_piece(1, 0);
  // The results are ignored: what counts is that the piece outlives the dispatch, whether or not
  // the command itself succeeds.
  for (const char* id : {"view.proofSetup.workingCyanPlate", "select.float"}) {
    (void)session.dispatch(id, Value());
    EXPECT_TRUE(state().floating.parts) << id;
  }
}

TEST_F(Floating, AnUnmovedPieceLeavesNoStepAndAStalePieceIsNeverPutDown) {
  // With a zero offset the piece is put down without a "Move" entry, so only the command's own
  // step follows "Open".
  float_piece(0, 0);
  ASSERT_TRUE(session.execute("select.all", Value()));
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "Select All"}));

  // Put down, this piece would cover (3, 3) to (7, 7). Alpha 0 at (4, 4) afterwards shows that the
  // stale piece was dropped from the state without being drawn.
  float_piece(3, 3);
  ++state().revision;  // changed without passing dispatch
  ASSERT_TRUE(session.execute("select.all", Value()));
  EXPECT_FALSE(state().floating.parts);
  EXPECT_EQ(state().history.entries().back(), "Select All");
  EXPECT_EQ(alpha_at(4, 4), 0.0f);

  float_piece(3, 3);
  // Going to another history state also clears the piece, even though its revision is current.
  ASSERT_TRUE(session.execute("history.selectState", Value{{"state", 0}}));  // discards it unplaced
  EXPECT_FALSE(state().floating.parts);
}

TEST_F(Floating, AFailedDropIsTheCommandsErrorAndThePieceIsGone) {
  float_piece(2, 0, true);  // cut from a mask the layer does not have
  // The drop runs first and its error becomes the answer. The empty undo list shows that
  // `select.all` recorded no step after it.
  EXPECT_EQ(session.execute("select.all", Value()).error().message(), "the layer has no mask");
  EXPECT_FALSE(state().floating.parts);
  EXPECT_TRUE(state().history.undo_entries().empty());
}

// A 16 × 16 document whose selection is fully on over (0, 0)-(4, 4) and half on over (4, 0)-(6, 4).
struct Cut {
  // The half value is 128/255, about 0.502, which an 8-bit channel holds exactly; tests that
  // expect 0.5 therefore allow 0.01. The background colour is blue, so a filled hole stands out
  // from both the red layer and the white Background.
  explicit Cut(doc::Layer layer) {
    doc::Document d("D", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(std::move(layer));
    raster::Surface selection(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
    const float full = 1.0f, half = 128.0f / 255.0f;
    selection.fill_rect({0, 0, 4, 4}, std::span(&full, 1));
    selection.fill_rect({4, 0, 6, 4}, std::span(&half, 1));
    d.selection = selection;
    session.add_document(std::move(d), std::nullopt);
    session.tools.background = {0, 0, 1, 1};
  }
  const doc::Layer& layer() { return session.active_doc()->document().layers[0]; }
  std::array<float, 4> pixel(std::int32_t x, std::int32_t y) {
    std::array<float, 4> px{};
    layer().content.raster()->read_pixel(x, y, px);
    return px;
  }
  EngineResult<Value> run(std::string_view id, Value params = Value::object()) {
    return session.execute(id, std::move(params));
  }
  Session session;
};

// The white comes from the surface's default pixel, not from a fill, so code that looks only at
// stored tiles would find nothing here. The position lock is set as well, and the last test relies
// on it.
doc::Layer opaque_white_background() {
  const float white[4] = {1, 1, 1, 1};
  doc::Layer layer = test::pixel_layer("Background");
  *layer.content.raster() = raster::Surface::with_default(test::RGBA8, white);
  layer.locks.transparency = true;
  layer.locks.position = true;
  return layer;
}

TEST(FloatSelection, OffsetsAreRoundedClampedAndAddUp) {
  struct Case {
    Value dx;
    std::int64_t expected;
  };
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The huge value stops at
  // 10,000,000, and null counts as no offset.
  const Case cases[] = {{2.5, 3}, {-2.5, -3}, {1e12, 10'000'000}, {nullptr, 0}};
  for (const Case& c : cases) {
    Cut t(test::painted_layer("P", {0, 0, 8, 8}));
    auto r = t.run("select.float", {{"dx", c.dx}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->at("offset"), Value::array({c.expected, 0})) << c.dx.dump();
  }
  {
    Cut t(test::painted_layer("P", {0, 0, 8, 8}));
    // A number written as a string is refused, not converted.
    auto r = t.run("select.float", {{"dx", "3"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid parameters for `select.float`: `dx` must be a number, not \"3\"");
  }
  Cut t(test::painted_layer("P", {0, 0, 8, 8}));
  ASSERT_TRUE(t.run("select.float", {{"dx", 5}}));
  // The second call only moves: "copy" and "target" are not read again.
  auto r = t.run("select.float", {{"dx", 7}, {"copy", true}, {"target", "mask"}});
  EXPECT_EQ(*r, (Value{{"layer", t.layer().id.value}, {"offset", {12, 0}}}));
  // The offsets add up to 5 + 7 = 12, and the single entry is the one from opening: floating and
  // moving the piece are not history steps until it is dropped.
  EXPECT_EQ(t.session.active_doc()->history.entries().size(), 1u);
}

TEST(FloatSelection, HolesByLayerKind) {
  {
    // An ordinary layer: a half-selected pixel keeps half its alpha and the piece takes the rest.
    Cut t(test::painted_layer("P", {0, 0, 8, 8}));
    ASSERT_TRUE(t.run("select.float"));
    const CutParts& parts = *t.session.active_doc()->floating.parts;
    float base[4], piece[4];
    // Column 4 lies in the half-selected strip, so the alpha of 1 is shared between base and
    // piece, about 0.5 each. At (1, 1) the selection is full and the base keeps nothing.
    parts.base.read_pixel(4, 0, base);
    parts.piece.read_pixel(4, 0, piece);
    EXPECT_NEAR(base[3], 0.5f, 0.01f);
    EXPECT_NEAR(piece[3], 0.5f, 0.01f);
    parts.base.read_pixel(1, 1, base);
    EXPECT_EQ(base[3], 0.0f);
  }
  {
    // With copy nothing is cut.
    Cut t(test::painted_layer("P", {0, 0, 8, 8}));
    // The offset of 8 takes the copy clear of the original, so the red read at (1, 1) can only be
    // the layer's own.
    ASSERT_TRUE(t.run("select.float", {{"copy", true}, {"dx", 8}}));
    ASSERT_TRUE(t.run("select.drop"));
    EXPECT_EQ(t.pixel(1, 1), (std::array<float, 4>{1, 0, 0, 1}));
  }
  {
    // A white Background read from a file is opaque by its default pixel and has no stored tiles:
    // the selected pixels still float, and the hole takes the background colour.
    Cut t(opaque_white_background());
    // The piece moves from (1, 1) to (9, 1). The hole at the old place turns blue, and the new
    // place is white.
    ASSERT_TRUE(t.run("select.float", {{"dx", 8}}));
    ASSERT_TRUE(t.run("select.drop"));
    EXPECT_EQ(t.pixel(1, 1), (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(t.pixel(9, 1), (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(t.session.active_doc()->history.entries().back(), "Move");
  }
}

TEST(FloatSelection, ALayerWithoutAlphaComesBackWithAlpha) {
  // This format has no alpha channel and so could not hold a transparent hole. After the drop the
  // raster has one: (1, 1) is clear, and the green from there sits 4 lower at (1, 5).
  const color::PixelFormat rgb8{color::ColorMode::Rgb, color::SampleType::U8, false};
  doc::Layer layer = doc::Layer::raster("Flat", rgb8);
  const float green[3] = {0, 1, 0};
  layer.content.raster()->fill_rect({0, 0, 16, 16}, green);
  Cut t(std::move(layer));
  ASSERT_TRUE(t.run("select.float", {{"dy", 4}}));
  ASSERT_TRUE(t.run("select.drop"));
  EXPECT_EQ(t.layer().content.raster()->format(), test::RGBA8);
  EXPECT_EQ(t.pixel(1, 1)[3], 0.0f);
  EXPECT_EQ(t.pixel(1, 5), (std::array<float, 4>{0, 1, 0, 1}));
}

TEST(FloatSelection, DroppingNothingOrInPlaceRecordsNoStep) {
  Cut t(test::painted_layer("P", {0, 0, 8, 8}));
  // Dropping with nothing afloat is a success that answers false, not an error. A piece dropped
  // where it was lifted answers true, yet the history still holds only its opening entry.
  EXPECT_EQ(*t.run("select.drop"), (Value{{"dropped", false}}));
  ASSERT_TRUE(t.run("select.float"));
  EXPECT_EQ(*t.run("select.drop"), (Value{{"dropped", true}, {"offset", {0, 0}}}));
  EXPECT_EQ(t.session.active_doc()->history.entries().size(), 1u);
}

TEST(FloatSelection, LocksAndPredicates) {
  Cut t(test::painted_layer("P", {0, 0, 8, 8}));
  // The locks are changed on a copy that replaces the session's document, since the stored one is
  // const.
  doc::Document d = t.session.active_doc()->document();
  d.layers[0].locks.position = true;
  t.session.active_doc()->doc = std::make_shared<const doc::Document>(d);
  EXPECT_EQ(t.run("select.float").error().message(),
            "command `select.float` is not available right now: layer \"P\" is locked");
  d.layers[0].locks = doc::Locks{};
  d.layers[0].locks.pixels = true;
  t.session.active_doc()->doc = std::make_shared<const doc::Document>(d);
  // A lock on pixels alone does not stop floating, whereas the position lock above does.
  EXPECT_TRUE(t.run("select.float"));

  Cut bg(opaque_white_background());
  // The Background has its position locked too, but that lock does not count against floating it.
  EXPECT_TRUE(cmds::float_cmds::locked_for_float(bg.session.active_doc()->document(), bg.layer().id) == false);
  // The copy still carries the pixel lock, which was just shown not to matter, so the refusal
  // below comes from the missing selection.
  d.selection.reset();
  Cut none(test::painted_layer("P", {0, 0, 8, 8}));
  none.session.active_doc()->doc = std::make_shared<const doc::Document>(d);
  EXPECT_EQ(none.run("select.float").error().message(),
            "command `select.float` is not available right now: there is no selection");
}

}  // namespace
}  // namespace ostrel::engine
