/*
 * Runs the edit.purge commands on sessions whose undo steps hold real tiles, and compares the
 * reported bytes with what is let go. three_paints supplies the history; one fully painted layer
 * takes 256 · 256 · 4 = 262,144 bytes, the unit of the expected sizes. A tile still shared with
 * the document or the clipboard is not counted, so the order of copy, undo, redo and purge decides
 * the numbers.
 */
#include <gtest/gtest.h>

#include "edit_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace edit_test;
using color::ColorMode;
using color::SampleType;

// One 256 × 256 layer repainted three times, each step holding one tile of its own.
void three_paints(Session& s) {
  doc::Document d("Doc", 256, 256, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Layer"));
  open(s, std::move(d));
  // Red, green, then blue: blue stays as the current state, while red and green live on only in
  // the undo history.
  for (const std::array<float, 4> rgba : {std::array<float, 4>{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}) {
    change(s, [&](doc::Document& doc) {
      // Every pixel a little different, so the tile is a real one and not one solid colour.
      doc.layers[0].content.raster()->fill_rect({0, 0, 256, 256}, rgba);
      const float dot[4] = {0.5f, 0.5f, 0.5f, 1};
      doc.layers[0].content.raster()->fill_rect({1, 1, 2, 2}, dot);
    });
  }
}

// A failed result also reads as 0, so callers assert success first; otherwise an expected 0 would
// pass on an error.
std::uint64_t bytes_of(const EngineResult<Value>& r) {
  return r ? (*r)["bytes"].get<std::uint64_t>() : 0;
}

TEST(Purge, UndoCountsOnlyTilesNoLongerHeld) {
  Session s;
  three_paints(s);
  ASSERT_EQ(s.active_doc()->history.undo_entries().size(), 3u);
  auto r = s.execute("edit.purge.undo", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["purged"], parse(R"(["undo"])"));
  EXPECT_EQ((*r)["message"], "purged undo");
  EXPECT_GE(bytes_of(r), 256u * 256u * 4u);
  // One purge drops a single entry, the newest, which is the green state.
  EXPECT_EQ(s.active_doc()->history.undo_entries().size(), 2u);
  EXPECT_TRUE(s.active_doc()->history.redo_entries().empty());

  // The state about to go shares its tile with the clipboard: nothing is freed.
  ASSERT_TRUE(s.undo());
  // Undo now leads to red, the newest state left. Copying there makes the clipboard share its
  // tile, and redo returns to blue so that red is again the entry to be purged.
  ASSERT_TRUE(s.execute("edit.copy", Value()));
  ASSERT_TRUE(s.redo());
  auto shared = s.execute("edit.purge.undo", Value());
  ASSERT_TRUE(shared) << error_of(shared);
  EXPECT_EQ(bytes_of(shared), 0u);
}

TEST(Purge, ClipboardHistoriesAndAll) {
  Session s;
  three_paints(s);
  EXPECT_EQ(refusal(s, "edit.purge.clipboard"), "the clipboard is empty");
  ASSERT_TRUE(s.execute("edit.copy", Value()));
  // The clip shares the layer's tile with the document: dropping it frees nothing.
  auto clip = s.execute("edit.purge.clipboard", Value());
  ASSERT_TRUE(clip) << error_of(clip);
  EXPECT_EQ((*clip)["purged"], parse(R"(["clipboard"])"));
  EXPECT_EQ(bytes_of(clip), 0u);
  EXPECT_FALSE(s.clipboard);

  s.copied_style = CopiedStyle{};
  ASSERT_TRUE(s.execute("edit.copy", Value()));
  auto everything = s.execute("edit.purge.all", Value());
  ASSERT_TRUE(everything) << error_of(everything);
  EXPECT_EQ((*everything)["purged"][0], "undo");
  EXPECT_EQ((*everything)["purged"][1], "clipboard");
  EXPECT_EQ((*everything)["purged"][2], "histories");
  EXPECT_TRUE((*everything)["message"].get<std::string>().starts_with("purged undo, clipboard, histories"));
  // Red and green together, 524,288 bytes; blue is still the document's and does not count.
  EXPECT_GE(bytes_of(everything), 2u * 256u * 256u * 4u);
  EXPECT_FALSE(s.copied_style);
  EXPECT_TRUE(s.active_doc()->history.undo_entries().empty());
  EXPECT_EQ(refusal(s, "edit.purge.histories"), "no history to purge");
  EXPECT_EQ(refusal(s, "edit.purge.undo"), "nothing to purge");

  auto video = s.execute("edit.purge.videoCache", Value());
  ASSERT_TRUE(video);
  // The delimiter j is needed because the message ends in `)"`, which would close a plain raw
  // string.
  EXPECT_EQ(*video, parse(R"j({"purged":[],"bytes":0,"message":"nothing to purge (no video layers)"})j"));
}

TEST(Purge, HistoriesOfEveryDocumentAndFadeGoes) {
  Session s;
  three_paints(s);
  // A second document, so the purge has to reach beyond the active one.
  three_paints(s);
  s.edit_state.fade = FadeSource{"Blur", s.active_doc()->document().id, s.active_doc()->revision, {}, false};
  auto r = s.execute("edit.purge.histories", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["purged"], parse(R"(["histories"])"));
  // Exactly 2 documents × 2 states × 262,144 = 1,048,576 bytes; the state before the first paint
  // adds nothing.
  EXPECT_EQ(bytes_of(r), 2u * 2u * 256u * 256u * 4u);  // red and green of each
  for (const DocState& state : s.docs) {
    EXPECT_TRUE(state.history.undo_entries().empty());
    EXPECT_FALSE(state.last_coalesce);
  }
  EXPECT_FALSE(s.edit_state.fade);
}

}  // namespace
}  // namespace ostrel::engine
