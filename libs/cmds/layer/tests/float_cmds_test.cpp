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
  void SetUp() override {
    doc::Document d = test::document_with({"Paint"});
    const float one = 1.0f;
    raster::Surface selection(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
    selection.fill_rect({0, 0, 4, 4}, std::span(&one, 1));
    d.selection = selection;
    session.add_document(std::move(d), std::nullopt);
    layer = test::id_of(state().document(), "Paint");
  }

  void float_piece(std::int32_t dx, std::int32_t dy, bool mask = false) {
    raster::Surface piece(test::RGBA8);
    const float red[4] = {1, 0, 0, 1};
    piece.fill_rect({0, 0, 4, 4}, red);
    auto parts = std::make_shared<CutParts>(
        CutParts{layer, *state().document().layer(layer)->content.raster(), std::move(piece), mask});
    state().floating = FloatingSelection{std::move(parts), layer, dx, dy, state().revision};
  }

  DocState& state() { return *session.active_doc(); }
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
  EXPECT_EQ(alpha_at(6, 3), 1.0f);  // the square moved by (5, 2)
  EXPECT_EQ(alpha_at(0, 0), 0.0f);
  // The selection moved with it.
  EXPECT_EQ(state().document().selection->content_bounds(), (geom::Rect{5, 2, 9, 6}));

  float_piece(1, 0);
  for (const char* id : {"view.proofSetup.workingCyanPlate", "select.float"}) {
    (void)session.dispatch(id, Value());
    EXPECT_TRUE(state().floating.parts) << id;
  }
}

TEST_F(Floating, AnUnmovedPieceLeavesNoStepAndAStalePieceIsNeverPutDown) {
  float_piece(0, 0);
  ASSERT_TRUE(session.execute("select.all", Value()));
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "Select All"}));

  float_piece(3, 3);
  ++state().revision;  // changed without passing dispatch
  ASSERT_TRUE(session.execute("select.all", Value()));
  EXPECT_FALSE(state().floating.parts);
  EXPECT_EQ(state().history.entries().back(), "Select All");
  EXPECT_EQ(alpha_at(4, 4), 0.0f);

  float_piece(3, 3);
  ASSERT_TRUE(session.execute("history.selectState", Value{{"state", 0}}));  // discards it unplaced
  EXPECT_FALSE(state().floating.parts);
}

TEST_F(Floating, AFailedDropIsTheCommandsErrorAndThePieceIsGone) {
  float_piece(2, 0, true);  // cut from a mask the layer does not have
  EXPECT_EQ(session.execute("select.all", Value()).error().message(), "the layer has no mask");
  EXPECT_FALSE(state().floating.parts);
  EXPECT_TRUE(state().history.undo_entries().empty());
}

}  // namespace
}  // namespace ostrel::engine
