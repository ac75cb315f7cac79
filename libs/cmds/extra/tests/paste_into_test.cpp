// Paste Into and Paste Outside: the clipboard through a mask made from the selection.
#include <gtest/gtest.h>

#include <memory>

#include "extra_test_support.hpp"
#include "ostrel/engine/render_authorization.hpp"

namespace ostrel::cmds::extra_test {
namespace {

// A 32 × 32 document with "Base", an 8 × 8 opaque green clip at (0, 0), and a selection that is
// a 12 × 6 block with a half-selected pixel.
Session& prepared(Session& s) {
  // Everything is built in the session directly, without running a copy or select command, so a
  // failure in these tests points to the paste itself. Tests that count history steps do so after
  // this call.
  doc::Document d("D", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Base"));
  open(s, std::move(d));
  engine::Clip clip;
  clip.pixels = raster::Surface(RGBA8);
  // At 8 × 8 the clip is narrower but taller than the 12 × 6 selection, so a centred paste sticks
  // out one row above and one below it, which gives the tests clip pixels that are not selected.
  clip.pixels.fill_rect({0, 0, 8, 8}, std::array{0.f, 1.f, 0.f, 1.f});
  clip.bounds = {0, 0, 8, 8};
  s.clipboard = std::move(clip);
  change(s, [](doc::Document& doc) {
    raster::Surface selection(GREY8);
    selection.fill_rect({10, 20, 22, 26}, std::array{1.0f});
    // This has to follow the larger fill, which would otherwise cover it. The value 128/255
    // reveals whether a mask keeps partial selection or snaps it to on or off.
    selection.fill_rect({10, 20, 11, 21}, std::array{128.0f / 255});
    doc.selection = std::move(selection);
  });
  return s;
}

// Layers are stored from bottom to top, so the last one is the layer a paste has just added.
const doc::Layer& top(const Session& s) {
  return doc_of(s).layers.back();
}

TEST(PasteInto, TheNewLayerIsMaskedByTheSelectionAsOneStep) {
  Session s;
  prepared(s);
  // A copy, because the command clears the document's selection and the mask is compared with it
  // afterwards.
  const raster::Surface selection = *doc_of(s).selection;
  const std::size_t n = steps(s);
  const Value r = run(s, "edit.pasteSpecial.pasteInto");
  EXPECT_EQ(steps(s), n + 1);
  EXPECT_EQ(label(s), "Paste");
  const doc::Layer& layer = top(s);
  // The selection spans (10, 20)–(22, 26), so its centre is (16, 23); taking off half the clip, 4
  // each way, gives (12, 19).
  EXPECT_EQ(r, (Value{{"layer", layer.id.value}, {"offset", {12, 19}}}));
  EXPECT_EQ(s.active_doc()->active, layer.id);
  ASSERT_TRUE(layer.mask);
  EXPECT_EQ(layer.mask->surface, selection);
  EXPECT_TRUE(layer.mask->enabled);
  EXPECT_FALSE(layer.mask->linked);
  EXPECT_EQ(layer.mask->density, 1.0f);
  // Row 19 is just above the selection, so the mask hides this pixel, yet the layer holds it: the
  // clip is stored whole rather than cut to the selection.
  EXPECT_EQ(pixel(*layer.content.raster(), 12, 19), (std::vector<float>{0, 1, 0, 1}))
      << "centred on the selection";
  EXPECT_FALSE(doc_of(s).selection);

  // One undo takes the layer, its mask and the reveal away and brings the selection back.
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(doc_of(s).layers.size(), 1u);
  EXPECT_EQ(*doc_of(s).selection, selection);
}

TEST(PasteInto, OutsideShowsEverythingButTheSelectionAndACentreMovesIt) {
  Session s;
  prepared(s);
  // The given centre replaces that of the selection: (4, 4) less half the clip's size is (0, 0).
  const Value r = run(s, "edit.pasteSpecial.pasteOutside", R"({"center":[4,4]})");
  EXPECT_EQ(r["offset"], (Value{0, 0}));
  const raster::Surface& mask = top(s).mask->surface;
  EXPECT_EQ(pixel(mask, 0, 0), std::vector<float>{1});
  EXPECT_EQ(pixel(mask, 15, 22), std::vector<float>{0}) << "fully selected is hidden";
  // The mask is the complement of the selection, and 1 − 128/255 = 127/255.
  EXPECT_NEAR(pixel(mask, 10, 20)[0], 127.0f / 255, 1e-6f);
  EXPECT_EQ(pixel(mask, 31, 31), std::vector<float>{1});
}

TEST(PasteInto, AMaskOrChannelTargetTakesTheGreyValuesWithoutANewLayer) {
  Session s;
  prepared(s);
  change(s, [](doc::Document& doc) {
    doc.quick_mask.emplace();
    doc.quick_mask->surface = raster::Surface(GREY8);
  });
  run(s, "edit.pasteSpecial.pasteInto", R"({"target":"quickMask"})");
  EXPECT_EQ(doc_of(s).layers.size(), 1u);
  EXPECT_EQ(label(s), "Paste Into");
  const raster::Surface& quick = doc_of(s).quick_mask->surface;
  // (14, 22) is inside both the clip and the selection. The bound is loose because what lands is
  // the grey of pure green, which is less than white.
  EXPECT_GT(pixel(quick, 14, 22)[0], 0.5f);
  EXPECT_EQ(pixel(quick, 12, 19)[0], 0.0f) << "outside the selection nothing lands";
}

TEST(PasteInto, ATargetedColourChannelTakesThePasteWhateverTheParamsSay) {
  Session s;
  prepared(s);
  // Index 1 is green. This view target takes precedence over the "mask" target passed in the
  // parameters below.
  s.active_doc()->view.target = {engine::channel_view::ChannelTargetKind::Color, 1};
  const Value r = run(s, "edit.pasteSpecial.pasteInto", R"({"target":"mask"})");
  EXPECT_EQ(r["channel"], 1);
  EXPECT_EQ(doc_of(s).layers.size(), 1u);
  EXPECT_EQ(label(s), "Paste Into");
  const raster::Surface& base = *doc_of(s).layers[0].content.raster();
  EXPECT_GT(pixel(base, 14, 22)[1], 0.3f) << "the clip's grey in the green channel";
  EXPECT_EQ(pixel(base, 12, 19)[1], 0.0f) << "unselected";
}

TEST(PasteInto, AFailureAfterThePasteLeavesTheDocumentAsItWas) {
  Session s;
  prepared(s);
  const doc::Document before = doc_of(s);
  const std::size_t n = steps(s);
  // The paste runs the reveal as a command of its own, so refusing that id makes the run fail with
  // the new layer already added.
  s.command_hook = std::make_shared<const engine::CommandHookFn>(
      [](std::string_view id, const Value&) -> std::expected<void, engine::EngineError> {
        if (id == "layer.layerMask.revealAll") return std::unexpected(engine::EngineError::failed("refused"));
        return {};
      });
  EXPECT_EQ(error(s, "edit.pasteSpecial.pasteInto"), "refused");
  EXPECT_EQ(doc_of(s), before);
  EXPECT_EQ(steps(s), n);
  // A rollback must not look like an ordinary undo, which would leave the abandoned paste
  // available to redo.
  EXPECT_TRUE(s.active_doc()->history.redo_entries().empty());
}

TEST(PasteInto, WithoutClipboardOrSelectionNothingHappens) {
  Session s;
  prepared(s);
  // The selection stays in place, so the empty clipboard is the sole reason for the refusal.
  s.clipboard.reset();
  EXPECT_EQ(error(s, "edit.pasteSpecial.pasteInto"),
            "command `edit.pasteSpecial.pasteInto` is not available right now: the clipboard is empty");
  EXPECT_EQ(doc_of(s).layers.size(), 1u);
}

}  // namespace
}  // namespace ostrel::cmds::extra_test
