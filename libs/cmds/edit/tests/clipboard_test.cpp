/*
 * Runs the copy, cut, paste, layer-via and merge-visible commands by id through a Session and
 * checks what they leave behind. A typical test opens a small document, sets the active layer and
 * the selection, executes a command, then reads the JSON result, the clipboard and the active
 * document with its history label. The clipboard belongs to the session, not to a document, so a
 * test can copy in one document and paste in another, or put a hand-made Clip in place first.
 * Failing commands are checked both for their message and for leaving the clipboard, the layers or
 * the history steps as they were.
 */
#include <gtest/gtest.h>

#include "edit_test_support.hpp"
#include "ostrel/doc/smart_object.hpp"

namespace ostrel::engine {
namespace {

using namespace edit_test;
using color::ColorMode;
using color::SampleType;
using geom::Rect;
using raster::Surface;

const std::array<float, 4> RED{1, 0, 0, 1};
const std::array<float, 4> BLUE{0, 0, 1, 1};

// 64 × 64 RGB at 300 ppi: a Background of blue, "A" red over (10, 10, 30, 30), "B" empty on top.
doc::Document three_layers() {
  // Layers are listed bottom to top, so index 0 is the Background, 1 is "A" and 2 is "B"; the
  // tests below rely on these indices. The two locks set on the Background are what make Cut fill
  // it with colour instead of clearing it, and what Merge Visible has to carry over.
  doc::Document d("Doc", 64, 64, ColorMode::Rgb, SampleType::U8);
  d.resolution_dpi = 300;
  doc::Layer background = filled("Background", {0, 0, 64, 64}, BLUE);
  background.locks.transparency = background.locks.position = true;
  d.layers.push_back(std::move(background));
  d.layers.push_back(filled("A", {10, 10, 30, 30}, RED));
  d.layers.push_back(test::pixel_layer("B"));
  return d;
}

// The layer has no raster content, which makes it the case for commands that need pixels.
doc::Layer text_layer(std::string name) {
  return doc::Layer(std::move(name), doc::LayerContent(doc::TextLayer{}));
}

TEST(EditPredicates, ReasonsFollowTheTarget) {
  Session s;
  // No document: the pastes that make one are enabled as soon as the clipboard holds something.
  EXPECT_EQ(refusal(s, "edit.paste"), "the clipboard is empty");
  // The surface is empty; that a clip is there at all is enough for the predicates.
  s.clipboard = Clip{72.0f, Surface(test::RGBA8), Rect{0, 0, 1, 1}, nullptr};
  EXPECT_EQ(refusal(s, "edit.paste"), "");
  EXPECT_EQ(refusal(s, "file.newFromClipboard"), "");
  // These two act on an existing document, so a filled clipboard does not enable them.
  EXPECT_EQ(refusal(s, "edit.pasteSpecial.pasteInPlace"), "no document open");
  EXPECT_EQ(refusal(s, "layer.new.layerViaCopy"), "no document open");

  doc::Document d = three_layers();
  d.layers.push_back(text_layer("T"));
  doc::Layer smart("S", doc::LayerContent(doc::SmartObject{}));
  d.layers.push_back(std::move(smart));
  open(s, std::move(d));
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "T")));
  for (const char* id :
       {"image.autoTone", "image.autoContrast", "image.autoColor", "edit.cut", "layer.new.layerViaCut"})
    EXPECT_EQ(refusal(s, id), "the active layer has no pixels") << id;
  // Copying accepts the text layer where cutting, in the loop above, does not: only the cut has to
  // clear pixels in the source.
  EXPECT_EQ(refusal(s, "layer.new.layerViaCopy"), "");
  EXPECT_EQ(refusal(s, "edit.copy"), "");  // a whole text layer is copied
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "S")));
  EXPECT_EQ(refusal(s, "edit.cut"), "the smart object is not directly editable");
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "A")));
  EXPECT_EQ(refusal(s, "edit.cut"), "");
  EXPECT_EQ(refusal(s, "edit.pasteSpecial.pasteInPlace"), "");
}

TEST(EditCopy, SelectedPixelsAtTheirOwnPlace) {
  Session s;
  open(s, three_layers());
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "A")));
  // "A" ends at 30 and the selection starts at 20, so the overlap is 20 to 30 on both axes. The
  // result gives it as x, y, width, height, [20,20,10,10], while a Rect holds two corners.
  select(s, {20, 20, 40, 40}, 0.5f);
  const std::size_t steps = test::steps(s);
  auto r = s.execute("edit.copy", Value());
  ASSERT_TRUE(r) << error_of(r);
  // Only the selected part of the layer's content, with the selection multiplied into alpha.
  EXPECT_EQ(*r, parse(R"({"bounds":[20,20,10,10]})"));
  ASSERT_TRUE(s.clipboard);
  EXPECT_EQ(s.clipboard->resolution, 300.0f);
  EXPECT_FALSE(s.clipboard->layers);
  EXPECT_NEAR(pixel(s.clipboard->pixels, 25, 25)[3], 0.5f, 0.003f);
  // (15, 15) is red in "A" but lies outside the selection. The clip is read at document
  // coordinates, not from its own corner.
  EXPECT_EQ(pixel(s.clipboard->pixels, 15, 15)[3], 0.0f);
  // Copy leaves no history step.
  EXPECT_EQ(test::steps(s), steps);

  // A selection away from the content copies nothing and keeps the clip.
  const Surface kept = s.clipboard->pixels;
  // "A" stops at 30 and this selection starts at 40, so they have no pixel in common.
  select(s, {40, 40, 60, 60});
  EXPECT_EQ(error_of(s.execute("edit.copy", Value())), "Could not copy: the selected area is empty");
  EXPECT_EQ(s.clipboard->pixels, kept);
}

TEST(EditCopy, WholeTilesAreSharedNotCopied) {
  Session s;
  // The size is chosen so that the first row of tiles has two whole ones and a third that the
  // canvas edge cuts.
  doc::Document d("Big", 600, 300, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(filled("Layer", {0, 0, 600, 300}, RED));
  open(s, std::move(d));
  ASSERT_TRUE(s.execute("edit.copy", Value()));
  const Surface& source = *s.active_doc()->document().layers[0].content.raster();
  const Surface& clip = s.clipboard->pixels;
  // The two whole tiles of the first row are the layer's own; the cut pieces are copies.
  EXPECT_EQ(clip.tiles().at({0, 0}).get(), source.tiles().at({0, 0}).get());
  // Comparing the pointers is what proves the sharing; equal pixels would also pass if the tile
  // had been duplicated.
  EXPECT_EQ(clip.tiles().at({1, 0}).get(), source.tiles().at({1, 0}).get());
  EXPECT_NE(clip.tiles().at({2, 0}).get(), source.tiles().at({2, 0}).get());
  // Pasted where it was, the new layer still shares them.
  auto r = s.execute("edit.paste", Value());
  ASSERT_TRUE(r) << error_of(r);
  const Surface& pasted = *s.active_doc()->document().layers[1].content.raster();
  // The clip lies inside the canvas, so the paste offset is (0, 0) and the tiles need no shifting,
  // which would force new ones.
  EXPECT_EQ(pasted.tiles().at({0, 0}).get(), source.tiles().at({0, 0}).get());
}

TEST(EditCopy, WholeLayersTravelWithTheClip) {
  Session s;
  doc::Document d = three_layers();
  d.layers.push_back(test::group_layer("G", {filled("Inner", {0, 0, 8, 8}, RED)}));
  open(s, std::move(d));
  const doc::Document& doc = s.active_doc()->document();

  // One pixel layer alone: pixels only.
  ASSERT_TRUE(s.select_layer(test::id_of(doc, "A")));
  ASSERT_TRUE(s.execute("edit.copy", Value()));
  // With no layers in the clip, a paste makes a plain pixel layer from clipboard->pixels.
  EXPECT_FALSE(s.clipboard->layers);

  // A group: the group itself, and its composite as the pixels.
  ASSERT_TRUE(s.select_layer(test::id_of(doc, "G")));
  auto g = s.execute("edit.copy", Value());
  ASSERT_TRUE(g) << error_of(g);
  EXPECT_EQ(*g, parse(R"({"bounds":[0,0,8,8]})"));
  ASSERT_TRUE(s.clipboard->layers);
  ASSERT_EQ(s.clipboard->layers->layers.size(), 1u);
  EXPECT_EQ(std::string(s.clipboard->layers->layers[0].name), "G");

  // Several selected layers: the child selected with its group goes only inside it, and the
  // Background arrives as an ordinary layer.
  DocState& state = *s.active_doc();
  // The list is set directly, because select_layer is used here for a single layer. "Inner" is
  // selected along with its parent "G", so three ids must give two top-level layers; a third would
  // mean that "Inner" was copied twice.
  state.selected = {test::id_of(doc, "Background"), test::id_of(doc, "G"), test::id_of(doc, "Inner")};
  auto m = s.execute("edit.copy", Value());
  ASSERT_TRUE(m) << error_of(m);
  const doc::Document& scratch = *s.clipboard->layers;
  ASSERT_EQ(scratch.layers.size(), 2u);
  EXPECT_EQ(std::string(scratch.layers[0].name), "Layer 0");
  // The Background had its transparency and position locked; the copy arrives with all locks at
  // their defaults and a new name.
  EXPECT_EQ(scratch.layers[0].locks, doc::Locks{});
  EXPECT_EQ(std::string(scratch.layers[1].name), "G");
}

TEST(EditCopy, MergedCopyIsTheVisibleComposite) {
  Session s;
  doc::Document d("Doc", 32, 32, ColorMode::Cmyk, SampleType::U8);
  d.layers.push_back(filled("Low", {0, 0, 16, 16}, RED));
  doc::Layer hidden = filled("Hidden", {16, 16, 32, 32}, BLUE);
  // Were the hidden layer in the composite, the bounds would reach 32 × 32 instead of stopping at
  // 16 × 16.
  hidden.visible = false;
  d.layers.push_back(std::move(hidden));
  open(s, std::move(d));
  auto r = s.execute("edit.copyMerged", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"bounds":[0,0,16,16]})"));
  // The composite stays in the document's mode and gains alpha, so the empty part of the canvas
  // remains transparent.
  EXPECT_EQ(s.clipboard->pixels.format().mode, ColorMode::Cmyk);
  EXPECT_TRUE(s.clipboard->pixels.format().alpha);

  // A hidden layer's own pixels are copied all the same.
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "Hidden")));
  auto h = s.execute("edit.copy", Value());
  ASSERT_TRUE(h) << error_of(h);
  EXPECT_EQ(*h, parse(R"({"bounds":[16,16,16,16]})"));
}

TEST(EditCopy, MaskCopyIsGreyWithTheSelectionAsAlpha) {
  Session s;
  doc::Document d = three_layers();
  doc::LayerMask mask;
  mask.surface = Surface(GREY8);
  const float half[1] = {0.5f};
  mask.surface.fill_rect({0, 0, 64, 64}, half);
  // Only "A" gets a mask, which leaves "B" as the layer whose mask copy is refused.
  d.layers[1].mask = std::move(mask);
  open(s, std::move(d));
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "B")));
  EXPECT_EQ(error_of(s.execute("edit.copy", parse(R"({"target":"mask"})"))),
            "command `edit.copy` is not available right now: the active layer has no layer mask");
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "A")));
  // The area 4 to 8 lies wholly outside the red pixels of "A", which start at 10. A 4 × 4 result
  // shows that a mask copy is bounded by the selection and the mask, not by the layer's content.
  select(s, {4, 4, 8, 8});
  auto r = s.execute("edit.copy", parse(R"({"target":"mask"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"bounds":[4,4,4,4],"target":"mask"})"));
  EXPECT_EQ(s.clipboard->pixels.format().mode, ColorMode::Grayscale);
  EXPECT_NEAR(pixel(s.clipboard->pixels, 5, 5)[0], 0.5f, 0.003f);
  EXPECT_EQ(pixel(s.clipboard->pixels, 5, 5)[1], 1.0f);
}

// One linked-file record: length, type and version, the id as a Pascal string, a payload byte.
std::vector<std::uint8_t> linked_record(std::string_view id, std::uint8_t payload) {
  // For the id "a" this comes to 11 bytes: four of type, four of version, one for the id's length,
  // one for the id and one of payload.
  std::vector<std::uint8_t> data{'l', 'i', 'F', 'D', 0, 0, 0, 7, static_cast<std::uint8_t>(id.size())};
  data.insert(data.end(), id.begin(), id.end());
  data.push_back(payload);
  std::vector<std::uint8_t> out(8, 0);
  // The length is an eight-byte field with its lowest byte last. Only that byte is written, so the
  // data must stay under 256 bytes. It counts the data without the padding: 11 for the id "a",
  // whose whole record is 8 + 11 = 19 bytes, padded to 20.
  out[7] = static_cast<std::uint8_t>(data.size());
  out.insert(out.end(), data.begin(), data.end());
  while (out.size() % 4) out.push_back(0);
  return out;
}

doc::PsdBlock lnk2(std::vector<std::uint8_t> bytes) {
  return doc::PsdBlock{{'l', 'n', 'k', '2'},
                       std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))};
}

TEST(EditCopy, LinkedSmartObjectsTakeOnlyTheirOwnRecords) {
  Session s;
  doc::Document d("Doc", 32, 32, ColorMode::Rgb, SampleType::U8);
  // Both records sit in one block, so the copy has to cut "a" out of it and cannot just take the
  // block over. The payloads 1 and 2 differ, so a comparison of bytes shows which record was
  // carried.
  std::vector<std::uint8_t> both = linked_record("a", 1);
  const std::vector<std::uint8_t> b = linked_record("b", 2);
  both.insert(both.end(), b.begin(), b.end());
  d.metadata.psd_global_blocks.push_back(lnk2(both));
  doc::SmartObject smart;
  // The layer refers to "a" alone; nothing in the document uses "b".
  smart.source = doc::SmartSource::Linked{"a"};
  smart.cache = Surface(test::RGBA8);
  smart.cache->fill_rect({0, 0, 8, 8}, RED);
  d.layers.push_back(doc::Layer("Smart", doc::LayerContent(std::move(smart))));
  open(s, std::move(d));
  auto r = s.execute("edit.copy", Value());
  ASSERT_TRUE(r) << error_of(r);
  ASSERT_TRUE(s.clipboard->layers);
  const auto& carried = s.clipboard->layers->metadata.psd_global_blocks;
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_EQ(*carried[0].data, linked_record("a", 1));

  // A document that holds the same record already gets none added.
  doc::Document target("Target", 32, 32, ColorMode::Rgb, SampleType::U8);
  // This is byte for byte the record the clip carries. Were it added again on paste, the count
  // below would be 2.
  target.metadata.psd_global_blocks.push_back(lnk2(linked_record("a", 1)));
  open(s, std::move(target));
  auto pasted = s.execute("edit.paste", Value());
  ASSERT_TRUE(pasted) << error_of(pasted);
  EXPECT_EQ(s.active_doc()->document().metadata.psd_global_blocks.size(), 1u);
  EXPECT_EQ(s.active_doc()->document().layers.size(), 1u);
  // The layer arrives as a smart object, not as the flat pixels that the clip also holds.
  EXPECT_TRUE(s.active_doc()->document().layers[0].content.smart());
}

TEST(EditCut, ClearsToTransparencyOrTheBackgroundColour) {
  Session s;
  open(s, three_layers());
  // Green appears nowhere else in the document, so finding it after a cut shows that the
  // background colour was used.
  s.tools.background = {0, 1, 0, 1};
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "A")));
  select(s, {10, 10, 20, 20});
  auto r = s.execute("edit.cut", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"bounds":[10,10,10,10]})"));
  EXPECT_EQ(label(s), "Cut Pixels");
  EXPECT_EQ(pixel(*layer_named(s, "A").content.raster(), 12, 12)[3], 0.0f);
  EXPECT_EQ(pixel(*layer_named(s, "A").content.raster(), 25, 25)[3], 1.0f);
  // The selection outlives the cut, and the second cut below works through it again.
  EXPECT_TRUE(s.active_doc()->document().selection);

  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "Background")));
  // The Background's transparency is locked, so the same area is filled with opaque green; "A",
  // without that lock, went to alpha 0.
  ASSERT_TRUE(s.execute("edit.cut", Value()));
  EXPECT_EQ(pixel(*layer_named(s, "Background").content.raster(), 12, 12), (std::vector<float>{0, 1, 0, 1}));

  // A group that locks everything refuses, and the clipboard stays.
  change(s, [](doc::Document& d) {
    doc::Layer a = *d.remove(test::id_of(d, "A"));
    // The lock sits on the group, not on "A". The refusal must come from looking at the parents,
    // yet the message names "A", the layer that was to be cut.
    doc::Layer g = test::group_layer("Locked", {std::move(a)});
    g.locks.all = true;
    d.layers.push_back(std::move(g));
  });
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "A")));
  const Surface kept = s.clipboard->pixels;
  EXPECT_EQ(error_of(s.execute("edit.cut", Value())),
            "Could not complete your request because the layer \"A\" is locked");
  EXPECT_EQ(s.clipboard->pixels, kept);
}

// A centre is a point or the word for the canvas centre: one with a coordinate that is no number is
// refused by it, not read as 0, and another word or a list of another length is refused, not taken
// for the canvas centre.
TEST(EditPaste, ACentreOfNoNumbersIsRefused) {
  Session s;
  open(s, three_layers());
  // An empty clip is enough to enable Paste, so what refuses the command is the parameter check
  // and not the predicate.
  s.clipboard = Clip{72.0f, Surface(test::RGBA8), Rect{}, nullptr};
  // There are three kinds of refusal: a list of the right length with a bad element names the
  // element, a wrong length or word names the accepted forms, and a value of another type names
  // the accepted types. The word is matched with its case, so "Middle" fails.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"center":[100,"a"]})", "`center[1]` must be a number, not \"a\""},
      {R"({"center":[100]})", "`center` must be [x, y] or \"middle\", not [100]"},
      {R"({"center":[]})", "`center` must be [x, y] or \"middle\", not []"},
      {R"({"center":[1,2,3]})", "`center` must be [x, y] or \"middle\", not [1,2,3]"},
      {R"({"center":"x"})", "`center` must be [x, y] or \"middle\", not \"x\""},
      {R"({"center":"Middle"})", "`center` must be [x, y] or \"middle\", not \"Middle\""},
      {R"({"center":5})", "`center` must be a string or an array, not 5"},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(s.execute("edit.paste", parse(params))), "invalid parameters for `edit.paste`: " + message)
        << params;
  }
  // Still the three layers it was opened with: no refused paste got as far as adding one.
  EXPECT_EQ(s.active_doc()->document().layers.size(), 3u);
}

TEST(EditPaste, NewLayerPlacedByTheOffsetRule) {
  struct Case {
    const char* params;
    bool in_place;
    Rect clip;
    std::array<std::int32_t, 2> offset;
  };
  // A given centre sets the offset to that point minus the clip's centre: 10 to 31 has its centre
  // at 20.5, and 100 - 20.5 = 79.5 rounds to 80. "middle" takes the canvas centre, 32 - 20 = 12.
  // With no centre the clip stays where it was if the canvas holds it; the one from 50 to 90 does
  // not fit, so it is centred, 32 - 70 = -38.
  const Case cases[] = {
      {"{}", false, {10, 10, 30, 30}, {0, 0}},                        // inside: where it was
      {R"({"center":[100,50]})", false, {10, 10, 31, 30}, {80, 30}},  // 79.5 → 80
      {R"({"center":"middle"})", false, {10, 10, 30, 30}, {12, 12}},  // the canvas centre
      {R"({"center":[100,0]})", false, {10, 10, 30, 30}, {80, -20}},
      {"{}", false, {50, 50, 90, 90}, {-38, -38}},  // sticking out: centred
      {"{}", true, {50, 50, 90, 90}, {0, 0}},       // in place: kept
  };
  for (const Case& c : cases) {
    Session s;
    open(s, three_layers());
    Surface pixels(test::RGBA8);
    pixels.fill_rect(c.clip, RED);
    s.clipboard = Clip{72.0f, pixels, pixels.content_bounds(), nullptr};
    // Selects a corner that none of the clips touches. Paste must drop the selection and must not
    // be limited by it.
    select(s, {0, 0, 5, 5});
    // Taken before the command, because the paste makes the new layer the active one.
    const doc::LayerId below = *s.active_doc()->active;
    auto r = s.execute(c.in_place ? "edit.pasteSpecial.pasteInPlace" : "edit.paste", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ((*r)["offset"], (Value{c.offset[0], c.offset[1]})) << c.params;
    const DocState& state = *s.active_doc();
    EXPECT_EQ(label(s), "Paste");
    EXPECT_FALSE(state.document().selection);
    EXPECT_EQ((*r)["layer"].get<std::uint64_t>(), state.active->value);
    // The list of selected layers must follow the active layer, or the next command would still
    // act on the old one.
    EXPECT_EQ(state.selected, std::vector<doc::LayerId>{*state.active});
    const doc::Layer& pasted = *state.document().layer(*state.active);
    EXPECT_EQ(std::string(pasted.name), "Layer 1");
    // The whole clip is kept even off the canvas: in the second case it spans 90 to 111 across on
    // a canvas 64 wide.
    EXPECT_EQ(pasted.content.raster()->content_bounds(),
              (Rect{c.clip.x0 + c.offset[0], c.clip.y0 + c.offset[1], c.clip.x1 + c.offset[0],
                    c.clip.y1 + c.offset[1]}));
    EXPECT_EQ(state.document().layers[3].id, *state.active);  // above the active layer "B"
    EXPECT_EQ(state.document().layers[2].id, below);
  }
}

TEST(EditPaste, LayersAndFormats) {
  Session s;
  open(s, three_layers());
  const doc::Document& d = s.active_doc()->document();
  // Two selected layers make the clip carry layers; one pixel layer alone would carry only pixels.
  s.active_doc()->selected = {test::id_of(d, "A"), test::id_of(d, "B")};
  ASSERT_TRUE(s.execute("edit.copy", Value()));
  ASSERT_TRUE(s.clipboard->layers);
  auto once = s.execute("edit.paste", Value());
  auto twice = s.execute("edit.paste", Value());
  ASSERT_TRUE(once && twice) << error_of(once) << error_of(twice);
  const doc::Document& after = s.active_doc()->document();
  // Three layers and two pastes of two each make seven. The second pair lands on top of the first,
  // at 5 and 6.
  ASSERT_EQ(after.layers.size(), 7u);
  EXPECT_EQ(std::string(after.layers[5].name), "A");
  // Each paste gives the layers new ids, so the same clip can be pasted again without two layers
  // sharing one.
  EXPECT_NE(after.layers[5].id, after.layers[3].id);
  // The result names the topmost of the pasted layers.
  EXPECT_EQ((*twice)["layer"].get<std::uint64_t>(), after.layers[6].id.value);

  // An Indexed document takes the clip's pixels as one layer instead of the layers.
  open(s, doc::Document("Indexed", 64, 64, ColorMode::Indexed, SampleType::U8));
  auto indexed = s.execute("edit.paste", Value());
  ASSERT_TRUE(indexed) << error_of(indexed);
  ASSERT_EQ(s.active_doc()->document().layers.size(), 1u);
  // The layer is held as RGB although the document is Indexed.
  EXPECT_EQ(s.active_doc()->document().layers[0].content.raster()->format().mode, ColorMode::Rgb);

  // A Grayscale document takes RGB pixels converted.
  s.set_active(0);
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "A")));
  ASSERT_TRUE(s.execute("edit.copy", Value()));
  // Both the mode and the sample type differ from the RGB U8 source, so the pasted layer has to
  // take both from the document, with alpha kept.
  open(s, doc::Document("Grey", 64, 64, ColorMode::Grayscale, SampleType::U16));
  ASSERT_TRUE(s.execute("edit.paste", Value()));
  const color::PixelFormat grey = s.active_doc()->document().layers[0].content.raster()->format();
  EXPECT_EQ(grey, (color::PixelFormat{ColorMode::Grayscale, SampleType::U16, true}));
}

TEST(EditPaste, NewDocumentFromTheClip) {
  Session s;
  Surface pixels(test::RGBA8);
  // The clip lies away from the origin and measures 10 × 5. The new document takes that size, and
  // the pixels move to (0, 0).
  pixels.fill_rect({40, 60, 50, 65}, RED);
  s.clipboard = Clip{300.0f, pixels, pixels.content_bounds(), nullptr};
  // Without a document Paste makes one, just as New from Clipboard does.
  for (const char* id : {"edit.paste", "file.newFromClipboard"}) {
    // The centre passed to Paste has no effect when a document is made: the content still starts
    // at (0, 0).
    auto r = s.execute(id, parse(id == std::string_view("edit.paste") ? R"({"center":[1,1]})" : "{}"));
    ASSERT_TRUE(r) << id << ": " << error_of(r);
    EXPECT_EQ((*r)["width"], 10);
    EXPECT_EQ((*r)["height"], 5);
    const DocState& state = *s.active_doc();
    EXPECT_EQ(state.document().resolution_dpi, 300.0f);
    // The document counts as unsaved from the start, as it exists only in the session.
    EXPECT_TRUE(state.dirty());
    ASSERT_EQ(state.document().layers.size(), 1u);
    EXPECT_EQ(std::string(state.document().layers[0].name), "Layer 1");
    EXPECT_EQ(state.document().layers[0].content.raster()->content_bounds(), (Rect{0, 0, 10, 5}));
    // Closed so that the next command again finds no document open.
    s.close(*s.active);
  }
}

TEST(EditPaste, IntoAMaskAsLuminosity) {
  Session s;
  doc::Document d = three_layers();
  doc::LayerMask mask;
  // Nothing is filled in, so the mask reads as 0 everywhere and a 1 can only come from the paste.
  mask.surface = Surface(GREY8);
  d.layers[1].mask = std::move(mask);
  open(s, std::move(d));
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "A")));
  Surface pixels(test::RGBA8);
  const std::array<float, 4> white{1, 1, 1, 1};
  // White has a luminosity of 1, so the mask must read 1 inside the 4 × 4 area and stay 0 at (8,
  // 8).
  pixels.fill_rect({0, 0, 4, 4}, white);
  s.clipboard = Clip{72.0f, pixels, pixels.content_bounds(), nullptr};
  auto r = s.execute("edit.paste", parse(R"({"target":"mask"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"target":"mask","offset":[0,0]})"));
  EXPECT_EQ(pixel(layer_named(s, "A").mask->surface, 2, 2)[0], 1.0f);
  EXPECT_EQ(pixel(layer_named(s, "A").mask->surface, 8, 8)[0], 0.0f);
  // The paste went into the mask, so no layer was added.
  EXPECT_EQ(s.active_doc()->document().layers.size(), 3u);
}

TEST(EditLayerVia, CopyCutAndDuplicate) {
  Session s;
  open(s, three_layers());
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "A")));
  // No selection: the whole layer is duplicated.
  auto dup = s.execute("layer.new.layerViaCopy", Value());
  ASSERT_TRUE(dup) << error_of(dup);
  EXPECT_EQ(label(s), "Layer Via Copy");
  EXPECT_EQ(std::string(s.active_doc()->document().layer(*s.active_doc()->active)->name), "A copy");

  // Only transparent pixels selected: nothing to lift.
  select(s, {40, 40, 50, 50});
  // The failed command must add no step, as nothing was changed.
  const std::size_t steps = test::steps(s);
  EXPECT_EQ(error_of(s.execute("layer.new.layerViaCopy", Value())),
            "Could not complete the command: the selected area is empty");
  EXPECT_EQ(test::steps(s), steps);

  // The active layer is now "A copy", red from 10 to 30, so the part lifted is 20 to 30. That
  // layer is left with a hole at (25, 25) and keeps (15, 15), while "A" is not involved.
  select(s, {20, 20, 40, 40});
  auto cut = s.execute("layer.new.layerViaCut", Value());
  ASSERT_TRUE(cut) << error_of(cut);
  EXPECT_EQ(label(s), "Layer Via Cut");
  const DocState& state = *s.active_doc();
  const doc::Layer& made = *state.document().layer(*state.active);
  EXPECT_EQ(std::string(made.name), "Layer 1");
  EXPECT_EQ(made.content.raster()->content_bounds(), (Rect{20, 20, 30, 30}));
  EXPECT_EQ(pixel(*layer_named(s, "A copy").content.raster(), 25, 25)[3], 0.0f);
  EXPECT_EQ(pixel(*layer_named(s, "A copy").content.raster(), 15, 15)[3], 1.0f);
  ASSERT_TRUE(s.undo());
  // One undo fills the hole again, so the lift and the clearing are a single step.
  EXPECT_EQ(pixel(*layer_named(s, "A copy").content.raster(), 25, 25)[3], 1.0f);

  // Three layers selected and nothing selected: each duplicated, one step.
  change(s, [](doc::Document& d) { d.selection.reset(); });
  const doc::Document& d = s.active_doc()->document();
  s.active_doc()->selected = {test::id_of(d, "A"), test::id_of(d, "A copy"), test::id_of(d, "B")};
  // Kept as a number, since the command changes the document that d refers to.
  const std::size_t before = d.layers.size();
  ASSERT_TRUE(s.execute("layer.new.layerViaCopy", Value()));
  EXPECT_EQ(s.active_doc()->document().layers.size(), before + 3);
  EXPECT_EQ(label(s), "Layer Via Copy");
}

TEST(EditMergeVisible, OneLayerInPlaceOfTheVisibleOnes) {
  Session s;
  doc::Document d = three_layers();
  // Hidden and lying between visible layers, "B" shows that the merge leaves it out and that the
  // result takes the lowest merged layer's place, below it.
  d.layers[2].visible = false;  // "B"
  d.layers.push_back(filled("C", {40, 40, 50, 50}, RED));
  open(s, std::move(d));
  ASSERT_TRUE(s.execute("layer.mergeVisible", Value()));
  EXPECT_EQ(label(s), "Merge Visible");
  const doc::Document& after = s.active_doc()->document();
  ASSERT_EQ(after.layers.size(), 2u);
  EXPECT_EQ(std::string(after.layers[0].name), "Background");
  // The merged layer takes the Background's name and its locks.
  EXPECT_TRUE(after.layers[0].locks.transparency && after.layers[0].locks.position);
  EXPECT_EQ(std::string(after.layers[1].name), "B");
  const Surface& merged = *after.layers[0].content.raster();
  // One sample for each source: "A" at (15, 15), "C" at (45, 45) and the bare Background at (5,
  // 5).
  EXPECT_EQ(pixel(merged, 15, 15), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(pixel(merged, 45, 45), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(pixel(merged, 5, 5), (std::vector<float>{0, 0, 1, 1}));

  // One visible pixel layer is not enough; one visible group is merged on its own.
  EXPECT_EQ(error_of(s.execute("layer.mergeVisible", Value())),
            "there are not enough visible layers to merge");
  // A separate session, since the first one now has a single visible pixel layer and can merge
  // nothing more.
  Session g;
  doc::Document grouped("Doc", 16, 16, ColorMode::Indexed, SampleType::U8);
  grouped.layers.push_back(test::group_layer("G", {filled("In", {0, 0, 4, 4}, RED)}));
  open(g, std::move(grouped));
  ASSERT_TRUE(g.execute("layer.mergeVisible", Value()));
  const doc::Layer& one = g.active_doc()->document().layers.at(0);
  EXPECT_EQ(std::string(one.name), "G");
  // The group has turned into a pixel layer that keeps the name "G". It is stored as RGB in an
  // Indexed document, as a pasted layer is.
  ASSERT_TRUE(one.content.raster());
  EXPECT_EQ(one.content.raster()->format().mode, ColorMode::Rgb);
}

}  // namespace
}  // namespace ostrel::engine
