/*
 * Runs the adjustment commands end to end against a real session and compares the resulting
 * pixels, masks, adjustment settings, history entries and error texts. A test builds a document,
 * usually by copying the session's current one, changing the copy and handing it back through
 * commit_edit with a step name and the layer to make active. It then calls execute with a command
 * id and JSON parameters, and reads the outcome from the session's document and state. Committing
 * and executing replace what the session holds, so layer ids are saved beforehand and used to look
 * layers up again. Refusals are checked by exact message, often together with an unchanged history
 * or layer count.
 */
#include "adjust_cmds.hpp"
#include "ostrel/engine/adjust_target.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "adjust_support.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using color::ColorMode;
using color::SampleType;
using doc::LayerId;
using test::document;
using test::error_of;
using test::GREY8;
using test::pixel;
using test::state;

// A fresh white 40 × 30 document as File > New makes it: an opaque white Background.
void white_document(Session& s) {
  // The colour has four component slots, of which RGB uses the first three; the trailing 1 is the
  // alpha. Tests rely on the 40 × 30 size, with (39, 29) as the last pixel, and on the Background
  // being layers[0].
  s.add_document(doc::Document::with_background("Untitled", 40, 30, ColorMode::Rgb, SampleType::U8,
                                                color::Color{ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                 std::nullopt);
}

// Builds a one-channel 8-bit selection holding the given value inside the rectangle; pixels
// outside keep the surface's default and count as unselected. Rectangles are left, top, right,
// bottom with the right and bottom edges excluded, so {2, 2, 6, 6} covers 2 to 5 on both axes.
raster::Surface selection_of(const geom::Rect& rect, float value) {
  raster::Surface sel(GREY8);
  const float v[1] = {value};
  sel.fill_rect(rect, v);
  return sel;
}

// Ties the command table to the built commands. A matching row without a spec stops the test at
// once, while a spec without a handler is just not counted and shows up as a total below 40.
// Adding or removing an adjustment command means changing that total.
TEST(AdjustCmds, EveryGeneratedCommandIsBuilt) {
  std::size_t built = 0;
  for (const command_table::Row& row : command_table::rows()) {
    const std::string_view id = row.id;
    // Two id prefixes select the commands for new layers and for direct pixel changes;
    // layer.setAdjustment fits neither prefix, so it is named separately.
    if (!id.starts_with("layer.newAdjustmentLayer.") && !id.starts_with("image.adjustments.") &&
        id != "layer.setAdjustment")
      continue;
    const CommandSpec* spec = commands::find(id);
    ASSERT_NE(spec, nullptr) << id;
    if (spec->handler) ++built;
  }
  // 32 generated commands, Adjustment Properties, Desaturate, the four special adjustments, the
  // listing of the looks and Equalize.
  EXPECT_EQ(built, 40u);
}

// With no selection the command covers the whole canvas, which is why both opposite corners are
// read. Alpha stays 1 because only the colour components are inverted. The damage rectangle must
// span the full 40 × 30 document, and one undo must bring the white back.
TEST(AdjustCmds, InvertOfAFreshWhiteDocumentTurnsEveryPixelBlack) {
  Session s;
  white_document(s);
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value())) << "";
  const raster::Surface& pixels = *document(s).layers[0].content.raster();
  EXPECT_EQ(pixel(pixels, 0, 0), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(pixel(pixels, 39, 29), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(state(s).history.entries().back(), "Invert");
  EXPECT_EQ(state(s).damage, (Damage{true, {0, 0, 40, 30}}));
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(pixel(*document(s).layers[0].content.raster(), 5, 5), (std::vector<float>{1, 1, 1, 1}));
}

TEST(AdjustCmds, InvertAdjustsTheDefaultPixelToo) {
  // A layer that stores no tile at all and shows its opaque white default everywhere.
  Session s;
  // This document has no Background helper behind it: the layer's surface consists of a default
  // pixel and nothing else, so an adjustment that walked only stored tiles would leave the layer
  // white.
  doc::Document d("Untitled", 20, 20, ColorMode::Rgb, SampleType::U8);
  const float white[4] = {1, 1, 1, 1};
  d.layers.push_back(doc::Layer("Plain", raster::Surface::with_default(test::RGBA8, white)));
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value()));
  const raster::Surface& pixels = *document(s).layers[0].content.raster();
  EXPECT_EQ(pixels.default_pixel(), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(pixel(pixels, 10, 10), (std::vector<float>{0, 0, 0, 1}));
}

// The selection value weights the blend between the old and the adjusted pixel. White inverts to
// 0, so a weight of 128/255 gives 1 - 128/255 = 127/255, about 0.498.
TEST(AdjustCmds, APartlySelectedPixelMovesPartOfTheWay) {
  Session s;
  white_document(s);
  doc::Document d = document(s);
  raster::Surface sel = selection_of({0, 0, 10, 10}, 1.0f);
  const float half[1] = {128.0f / 255.0f};
  // Columns 10 to 19 are half selected, next to the fully selected columns 0 to 9. Columns from 20
  // on and rows from 10 on stay unselected, which the reads at (25, 5) and (5, 20) cover.
  sel.fill_rect({10, 0, 20, 10}, half);
  d.selection = sel;
  ASSERT_TRUE(s.commit_edit("Select", std::move(d), s.active_doc()->active));
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value()));
  const raster::Surface& pixels = *document(s).layers[0].content.raster();
  EXPECT_EQ(pixel(pixels, 5, 5)[0], 0.0f);
  // One 8-bit level of tolerance allows for rounding when the blended value is stored.
  EXPECT_NEAR(pixel(pixels, 15, 5)[0], 127.0f / 255.0f, 1.0f / 255.0f);
  EXPECT_EQ(pixel(pixels, 25, 5)[0], 1.0f);  // unselected: its stored value stays
  EXPECT_EQ(pixel(pixels, 5, 20)[0], 1.0f);
}

// The "target" parameter redirects a pixel command to the active layer's mask. A reveal-all mask
// is 1 everywhere through its default pixel, so inverting it has to turn that default into 0 while
// the layer's own pixels stay equal to the copy taken before.
TEST(AdjustCmds, MaskTargetInvertsTheMaskWithItsDefaultPixel) {
  Session s;
  white_document(s);
  doc::Document d = document(s);
  d.layers.push_back(test::painted_layer("Top", {0, 0, 5, 5}));
  d.layers.back().mask = doc::LayerMask::reveal_all();
  // The id is read before the document is moved into the session; it stays usable across later
  // edits because layers are looked up by id.
  const LayerId top = d.layers.back().id;
  const raster::Surface before = *d.layers.back().content.raster();
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), top));
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value{{"target", "mask"}}));
  const doc::Layer& layer = *document(s).layer(top);
  EXPECT_EQ(layer.mask->surface.default_pixel(), (std::vector<float>{0}));
  EXPECT_EQ(*layer.content.raster(), before);

  // Without a mask admission refuses, and the routine itself says why.
  doc::Document e = document(s);
  // Resetting the optional removes the mask entirely, which differs from having a mask that
  // reveals everything.
  e.layer_mut(top)->mask.reset();
  ASSERT_TRUE(s.commit_edit("Drop mask", std::move(e), top));
  EXPECT_EQ(
      error_of(s.execute("image.adjustments.invert", Value{{"target", "mask"}})),
      "command `image.adjustments.invert` is not available right now: the active layer has no layer mask");
  EXPECT_EQ(error_of(adjust_target::destructive_adjust(s, "Invert", doc::adjust::Invert{},
                                                     Value{{"target", "mask"}})),
            "layer has no mask");
}

// The quick mask is addressed by a plain string, an alpha channel by an object with a zero-based
// index. Both start with a default of 0, so inversion gives 1, and the layer's pixels must not
// change although the layer is still the active one.
TEST(AdjustCmds, QuickMaskAndAlphaChannelTargets) {
  Session s;
  white_document(s);
  doc::Document d = document(s);
  d.quick_mask = doc::AlphaChannel{};
  d.channels.push_back(doc::AlphaChannel{});
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), s.active_doc()->active));
  const raster::Surface layer_before = *document(s).layers[0].content.raster();
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value{{"target", "quickMask"}}));
  EXPECT_EQ(document(s).quick_mask->surface.default_pixel(), (std::vector<float>{1}));
  ASSERT_TRUE(s.execute("image.adjustments.invert", Value{{"target", Value{{"channel", 0}}}}));
  EXPECT_EQ(document(s).channels[0].surface.default_pixel(), (std::vector<float>{1}));
  EXPECT_EQ(*document(s).layers[0].content.raster(), layer_before);
}

// Two stages can refuse. The locked layer is turned down by the adjustment itself, with a message
// that names the layer; a group layer or a session without a document is turned down earlier, with
// the "not available right now" text.
TEST(AdjustCmds, RefusesLockedAndNonPixelLayers) {
  Session s;
  white_document(s);
  doc::Document d = document(s);
  d.layers.push_back(test::painted_layer("Locked", {0, 0, 5, 5}));
  d.layers.back().locks.pixels = true;
  const LayerId locked = d.layers.back().id;
  d.layers.push_back(test::group_layer("Group", {}));
  const LayerId group = d.layers.back().id;
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), locked));
  // Counted after the setup step, so the later comparison shows that neither the refused commands
  // nor select_layer added a history entry.
  const std::size_t steps = state(s).history.entries().size();
  EXPECT_EQ(error_of(s.execute("image.adjustments.invert", Value())),
            "Could not complete your request because the layer \"Locked\" is locked");
  ASSERT_TRUE(s.select_layer(group));
  EXPECT_EQ(
      error_of(s.execute("image.adjustments.invert", Value())),
      "command `image.adjustments.invert` is not available right now: active layer is a Group layer, not a "
      "pixel layer");
  EXPECT_EQ(
      error_of(s.execute("image.adjustments.desaturate", Value())),
      "command `image.adjustments.desaturate` is not available right now: active layer is a Group layer, "
      "not a pixel layer");
  EXPECT_EQ(state(s).history.entries().size(), steps);
  Session none;
  EXPECT_EQ(error_of(none.execute("image.adjustments.invert", Value())),
            "command `image.adjustments.invert` is not available right now: no document open");
}

// Each new layer goes on top and becomes active, and its number counts up per adjustment: "Invert
// 1", then "Invert 2", but "Levels 1" for the first Levels layer. The command's result carries the
// new layer's id under "layer".
TEST(AdjustCmds, NewAdjustmentLayersAreNamedCountedAndMasked) {
  Session s;
  white_document(s);
  const LayerId background = document(s).layers[0].id;
  auto first = s.execute("layer.newAdjustmentLayer.invert", Value());
  ASSERT_TRUE(first) << first.error().message();
  auto second = s.execute("layer.newAdjustmentLayer.invert", Value());
  ASSERT_TRUE(second);
  const auto& layers = document(s).layers;
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].id, background);
  EXPECT_EQ(layers[1].name, "Invert 1");
  EXPECT_EQ(layers[2].name, "Invert 2");
  EXPECT_EQ((*first)["layer"], layers[1].id.value);
  EXPECT_EQ((*second)["layer"], layers[2].id.value);
  EXPECT_EQ(state(s).active, layers[2].id);
  for (std::size_t k : {1u, 2u}) {
    ASSERT_TRUE(layers[k].mask);
    // Without a selection the mask reveals everything through its default pixel of 1 alone, so no
    // tile may be stored for it.
    EXPECT_TRUE(layers[k].mask->surface.tiles().empty());
    EXPECT_EQ(layers[k].mask->surface.default_pixel(), (std::vector<float>{1}));
    EXPECT_EQ(layers[k].content.adjustment()->kind(), doc::adjust::Kind::Invert);
  }
  EXPECT_EQ(state(s).history.entries().back(), "New Invert Layer");

  // A Levels layer opens with the dialog's defaults, named by its display name.
  ASSERT_TRUE(s.execute("layer.newAdjustmentLayer.levels", Value()));
  EXPECT_EQ(document(s).layers.back().name, "Levels 1");
  EXPECT_EQ(*document(s).layers.back().content.adjustment(), doc::adjust::Adjustment(doc::adjust::Levels{}));
  EXPECT_EQ(state(s).history.entries().back(), "New Levels Layer");
}

// The new layer's mask comes from one of three sources: fully revealing with no selection, the
// selection's values when there is one, or a vector mask when a path is named.
TEST(AdjustCmds, NewAdjustmentLayerMaskFromSelectionDepthAndPaths) {
  Session s;
  s.add_document(doc::Document::with_background("Deep", 16, 16, ColorMode::Rgb, SampleType::U16,
                                                color::Color{ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                 std::nullopt);
  ASSERT_TRUE(s.execute("layer.newAdjustmentLayer.invert", Value()));
  // The mask takes the document's 16-bit sample type, not a fixed 8-bit one.
  EXPECT_EQ(document(s).layers.back().mask->surface.format().sample, SampleType::U16);

  doc::Document d = document(s);
  d.selection = selection_of({2, 2, 6, 6}, 1.0f);
  ASSERT_TRUE(s.commit_edit("Select", std::move(d), s.active_doc()->active));
  ASSERT_TRUE(s.execute("layer.newAdjustmentLayer.posterize", Value()));
  const doc::Layer& masked = document(s).layers.back();
  // (3, 3) lies inside the selected square and (8, 8) outside it, so the mask reads 1 and 0.
  EXPECT_EQ(pixel(masked.mask->surface, 3, 3), (std::vector<float>{1}));
  EXPECT_EQ(pixel(masked.mask->surface, 8, 8), (std::vector<float>{0}));

  const std::size_t count = document(s).layers.size();
  // The word "work" is matched without regard to case, as "WORK" yields the message about a
  // missing work path. "Work path" is instead looked up as a path's name. Neither failure may
  // leave a half-made layer behind.
  EXPECT_EQ(error_of(s.execute("layer.newAdjustmentLayer.invert", Value{{"path", "WORK"}})),
            "invalid parameters for `layer.newAdjustmentLayer.invert`: no work path");
  EXPECT_EQ(error_of(s.execute("layer.newAdjustmentLayer.invert", Value{{"path", "Work path"}})),
            "invalid parameters for `layer.newAdjustmentLayer.invert`: no path named \"Work path\"");
  EXPECT_EQ(document(s).layers.size(), count);

  doc::Document e = document(s);
  e.work_path = doc::vector::Path{};
  // The path has no shapes of its own, so the inverted flag serves as the mark that shows it was
  // carried into the vector mask.
  e.work_path->inverted = true;
  ASSERT_TRUE(s.commit_edit("Path", std::move(e), s.active_doc()->active));
  ASSERT_TRUE(s.execute("layer.newAdjustmentLayer.invert", Value{{"path", "work"}}));
  // A path replaces the raster mask instead of adding to it: the layer has a vector mask and no
  // pixel mask.
  EXPECT_FALSE(document(s).layers.back().mask);
  ASSERT_TRUE(document(s).layers.back().vector_mask);
  EXPECT_TRUE(document(s).layers.back().vector_mask->path.inverted);
  // A null path is no path.
  ASSERT_TRUE(s.execute("layer.newAdjustmentLayer.invert", Value{{"path", nullptr}}));
  EXPECT_TRUE(document(s).layers.back().mask);
}

// Passing nothing but the layer id resets the adjustment to its defaults, so the gamma of 1.5 is
// gone afterwards. This differs from passing some settings, where the unnamed ones are kept.
TEST(AdjustCmds, SetAdjustmentResetsAndRefuses) {
  Session s;
  white_document(s);
  doc::Document d = document(s);
  doc::adjust::Levels levels;
  levels.master.gamma = 1.5f;
  d.layers.push_back(doc::Layer("Levels 1", doc::adjust::Adjustment(levels)));
  const LayerId lv = d.layers.back().id;
  // An adjustment of the Unsupported kind is held as a key with raw bytes and cannot be edited, so
  // even a reset is refused.
  d.layers.push_back(
      doc::Layer("Foreign", doc::adjust::Adjustment(doc::adjust::Unsupported{"blwh", {1, 2}})));
  const LayerId foreign = d.layers.back().id;
  const LayerId background = d.layers[0].id;
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), lv));

  ASSERT_TRUE(s.execute("layer.setAdjustment", Value{{"layer", lv.value}}));
  EXPECT_EQ(*document(s).layer(lv)->content.adjustment(), doc::adjust::Adjustment(doc::adjust::Levels{}));
  EXPECT_EQ(state(s).history.entries().back(), "Modify Adjustment");

  const std::size_t steps = state(s).history.entries().size();
  EXPECT_EQ(error_of(s.execute("layer.setAdjustment", Value{{"layer", background.value}})),
            "not an adjustment layer");
  EXPECT_EQ(error_of(s.execute("layer.setAdjustment", Value{{"layer", foreign.value}})),
            "this adjustment can't be edited (kept as imported)");
  EXPECT_EQ(state(s).history.entries().size(), steps);
}

// A white document with a black square at (0, 0, 10, 10) on a second layer.
void two_tone_document(Session& s) {
  white_document(s);
  doc::Document d = document(s);
  // The format includes alpha, so the layer stays transparent outside the square and the white
  // Background shows through there; the eyedropper test depends on both areas.
  raster::Surface square(color::PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  const float black[4] = {0, 0, 0, 1};
  square.fill_rect(geom::Rect{0, 0, 10, 10}, black);
  d.layers.push_back(doc::Layer("Square", doc::LayerContent(std::move(square))));
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), d.layers.back().id));
}

// Parameters use dialog units while the stored settings use fractions: inWhite 200 becomes
// 200/255, about 0.784. Top-level keys go to the master settings and "red" goes to per_channel[0].
TEST(AdjustCmds, ParametersReachTheLayerAndTheInspection) {
  Session s;
  white_document(s);
  ASSERT_TRUE(s.execute("layer.newAdjustmentLayer.levels", Value{{"gamma", 1.5}, {"red", {{"inWhite", 200}}}}));
  const doc::Layer& layer = document(s).layers.back();
  const auto* levels = layer.content.adjustment()->get_if<doc::adjust::Levels>();
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ(levels->master.gamma, 1.5f);
  EXPECT_EQ(levels->per_channel[0].in_white, 200 / 255.0f);

  auto inspected = s.execute("document.inspect", Value::object());
  ASSERT_TRUE(inspected) << error_of(inspected);
  // The inspection lists layers from the top down, the reverse of the document's own order, so the
  // layer at layers.back() appears here at the front.
  const Value& view = inspected->at("layers").front().at("adjustment");
  EXPECT_EQ(view["kind"], "levels");
  EXPECT_EQ(view["params"]["gamma"], 1.5);
  // The inspection converts back to dialog units, giving 200 and not 0.784, so its values can be
  // compared with the parameters passed in.
  EXPECT_EQ(view["params"]["red"]["inWhite"], 200.0);

  // An edit changes only what it names; a bad value changes nothing and records nothing.
  const LayerId id = layer.id;
  ASSERT_TRUE(s.execute("layer.setAdjustment", Value{{"layer", id.value}, {"outBlack", 10}}));
  const auto* edited = document(s).layer(id)->content.adjustment()->get_if<doc::adjust::Levels>();
  // Naming only outBlack stores 10/255 and leaves the earlier gamma of 1.5 in place.
  EXPECT_EQ(std::tuple(edited->master.gamma, edited->master.out_black), std::tuple(1.5f, 10 / 255.0f));
  const std::size_t steps = state(s).history.entries().size();
  // A number written as a string is rejected, not converted.
  EXPECT_EQ(error_of(s.execute("layer.setAdjustment", Value{{"layer", id.value}, {"gamma", "2"}})),
            "invalid parameters for `levels adjustment`: `gamma` must be a number");
  EXPECT_EQ(state(s).history.entries().size(), steps);

}

// The white eyedropper sets the levels so that the sampled colour becomes white. The whole layer
// is one grey, so the sample equals every pixel and the checked pixel must end at exactly 1.
TEST(AdjustCmds, DestructiveLevelsWithAWhitePointEyedropper) {
  Session s;
  white_document(s);
  doc::Document d = document(s);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  d.layers[0].content.raster()->fill_rect(geom::Rect{0, 0, 40, 30}, grey);
  ASSERT_TRUE(s.commit_edit("Setup", std::move(d), d.layers[0].id));
  const raster::Surface& before = *document(s).layers[0].content.raster();
  // The starting value is read back instead of assumed: 0.5 × 255 = 127.5 has no exact 8-bit
  // level, so the stored grey is slightly off 0.5.
  const std::vector<float> start = pixel(before, 5, 5);

  ASSERT_TRUE(s.execute("image.adjustments.levels",
                        Value{{"eyedropper", {{"point", "white"}, {"at", {5.5, 5.5}}, {"size", 3}}}}));
  EXPECT_EQ(pixel(*document(s).layers[0].content.raster(), 5, 5), (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(state(s).history.entries().back(), "Levels");
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(pixel(*document(s).layers[0].content.raster(), 5, 5), start);

  EXPECT_EQ(error_of(s.execute("image.adjustments.posterize", Value{{"levels", "4"}})),
            "invalid parameters for `posterize adjustment`: `levels` must be a number");
  // An eyedropper needs a source for its colour, either a position or an explicit colour; a point
  // kind alone is refused.
  EXPECT_EQ(error_of(s.execute("image.adjustments.curves", Value{{"eyedropper", {{"point", "black"}}}})),
            "invalid parameters for `eyedropper`: `eyedropper` needs `at` [x, y] or `color` [r, g, b]");
}

// Sampling must leave out the layer being edited, or its own output would feed back into its
// settings. With outBlack at 255 the Levels layer outputs white everywhere, so sampling itself at
// (2, 2) would find white instead of the black square.
TEST(AdjustCmds, LayerEyedropperSamplesTheImageBelowTheLayer) {
  Session s;
  two_tone_document(s);
  // A Levels layer that would turn the square white if it sampled itself.
  ASSERT_TRUE(s.execute("layer.newAdjustmentLayer.levels", Value{{"outBlack", 255}}));
  const LayerId id = document(s).layers.back().id;
  ASSERT_TRUE(s.execute("layer.setAdjustment",
                        Value{{"layer", id.value}, {"eyedropper", {{"point", "black"}, {"at", {2, 2}}}}}));
  const auto* levels = document(s).layer(id)->content.adjustment()->get_if<doc::adjust::Levels>();
  ASSERT_NE(levels, nullptr);
  // The square is black below the layer, so each channel's black point stays at 0; the other
  // settings of the layer are kept.
  EXPECT_EQ(levels->per_channel[0].in_black, 0.0f);
  EXPECT_EQ(levels->master.out_black, 1.0f);
  // (20, 20) lies outside the square, so the sample is the white Background. The black point then
  // moves to 253/255, two levels short of the sampled 255.
  ASSERT_TRUE(s.execute("layer.setAdjustment",
                        Value{{"layer", id.value}, {"eyedropper", {{"point", "black"}, {"at", {20, 20}}}}}));
  EXPECT_EQ(document(s).layer(id)->content.adjustment()->get_if<doc::adjust::Levels>()->per_channel[2].in_black,
            253 / 255.0f);
  // One undo takes back only the second sample, returning the black point to the 0 left by the
  // first.
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(document(s).layer(id)->content.adjustment()->get_if<doc::adjust::Levels>()->per_channel[2].in_black, 0.0f);

  // Index 1 is the pixel layer with the square. Here the eyedropper's own message comes back, not
  // the general "not an adjustment layer" that the same command gives for a pixel layer when no
  // eyedropper is passed.
  const LayerId square = document(s).layers[1].id;
  EXPECT_EQ(error_of(s.execute("layer.setAdjustment", Value{{"layer", square.value},
                                                            {"eyedropper", {{"point", "black"}, {"at", {2, 2}}}}})),
            "invalid parameters for `eyedropper`: `eyedropper` applies to Levels and Curves adjustment layers only");
}

}  // namespace
}  // namespace ostrel::engine
