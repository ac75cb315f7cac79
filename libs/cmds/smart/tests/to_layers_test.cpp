/*
 * Tests unpacking a smart object back into ordinary layers, from the plain round trip to masks,
 * scaled placements, refusals and repeated instances. `contents_with` builds the inner document,
 * and `smart_of` encodes it and wraps it in a layer with a given placement, so the command has
 * real contents to decode. The tests then convert and compare ids, bounds, locks and masks in the
 * outer document. The last test checks that the menu's rasterize command gives the same result as
 * the command it leads to.
 */
#include <gtest/gtest.h>

#include "contents.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"
#include "to_layers.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::test::id_of;
using engine::test::painted_layer;

// `placement` is {a, b, c, d, tx, ty} and maps (x, y) to (a·x + c·y + tx, b·x + d·y + ty). So {1,
// 0, 0, 1, 5, 7} is a plain move by (5, 7). The contents are encoded before the layer is built,
// and the result is dereferenced at once, so they must be encodable.
doc::Layer smart_of(std::string name, doc::Document contents, std::array<double, 6> placement) {
  doc::SmartObject s;
  s.source = doc::SmartSource::Embedded{"c.ostrel", doc::share_bytes(*encode_source(contents))};
  s.contents_id = doc::draw_id();
  s.transform.m = placement;
  return doc::Layer(std::move(name), doc::LayerContent(std::move(s)));
}

// The canvas is 10 by 10 and layers are listed bottom first. The depth can differ from the outer
// document's, which the test with two instances uses.
doc::Document contents_with(std::vector<doc::Layer> layers, color::SampleType depth = color::SampleType::U8) {
  doc::Document c("Contents", 10, 10, color::ColorMode::Rgb, depth);
  c.layers = std::move(layers);
  return c;
}

TEST(ConvertToLayers, UndoesConvertToSmartObject) {
  engine::Session session;
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(painted_layer("Under", {0, 0, 64, 64}));
  d.layers.push_back(painted_layer("Block", {20, 30, 30, 35}));
  session.add_document(std::move(d), std::nullopt);
  // The id is kept because both conversions are expected to leave it on the layer: the smart
  // object takes over the block's id, and the unpacked layer gets it back.
  const doc::LayerId block = id_of(session.active_doc()->document(), "Block");
  auto made = session.execute("layer.smartObjects.convertToSmartObject", Value{{"layer", block.value}});
  ASSERT_TRUE(made) << made.error().message();

  // Without a `layer` parameter the command works on the active layer, which is the smart object
  // just made.
  auto r = session.execute("layer.smartObjects.convertToLayers", Value::object());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"layer", block.value}, {"group", false}, {"discardedSmartFilters", 0}}));
  const doc::Document& doc = session.active_doc()->document();
  ASSERT_EQ(doc.layers.size(), 2u);
  EXPECT_EQ(doc.layers[1].id, block);
  // The pixels must land where they were before the round trip, in the outer document's
  // coordinates and not those of the contents.
  EXPECT_EQ(doc.layers[1].content.raster()->content_bounds(), (geom::Rect{20, 30, 30, 35}));
  EXPECT_EQ(session.active_doc()->active, block);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Convert to Layers");
}

TEST(ConvertToLayers, OneLayerTakesTheSmartObjectsPropertiesElseAGroupKeepsThem) {
  engine::Session session;
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer half = painted_layer("Half", {0, 0, 4, 4});
  half.opacity = 0.5f;
  doc::Layer background = painted_layer("Background", {0, 0, 10, 10});
  // These locks and the name "Background" are what unpacking is expected to strip, as checked on
  // `inner` below.
  background.locks.transparency = background.locks.position = true;
  doc::Layer one = smart_of("One", contents_with({half}), {1, 0, 0, 1, 5, 7});
  one.opacity = 0.6f;
  one.blend = color::blend::BlendMode::Multiply;
  // Three filters, one of them hidden: the reported count is 3, so hidden filters are counted as
  // discarded too.
  one.content.smart()->smart_filters.resize(3);
  one.content.smart()->smart_filters[1].visible = false;
  d.layers.push_back(std::move(one));
  doc::Layer masked = smart_of("Masked", contents_with({background}), {1, 0, 0, 1, 0, 0});
  // The mask alone forces a group here, since the contents have just one layer. "Two" gets its
  // group from having two layers.
  masked.mask = doc::LayerMask::reveal_all();
  d.layers.push_back(std::move(masked));
  d.layers.push_back(
      smart_of("Two", contents_with({painted_layer("A", {0, 0, 2, 2}), painted_layer("B", {2, 2, 4, 4})}),
               {1, 0, 0, 1, 0, 0}));
  session.add_document(std::move(d), std::nullopt);
  const doc::Document& doc = session.active_doc()->document();

  auto r = session.execute("layer.smartObjects.convertToLayers", Value{{"layer", id_of(doc, "One").value}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["group"], false);
  EXPECT_EQ((*r)["discardedSmartFilters"], 3);
  const doc::Layer& unpacked_one = session.active_doc()->document().layers[0];
  EXPECT_EQ(unpacked_one.name, "One");
  // The opacities multiply: 0.5 of the inner layer times 0.6 of the smart object gives 0.3. Blend
  // mode and name come from the smart object.
  EXPECT_FLOAT_EQ(unpacked_one.opacity, 0.3f);
  EXPECT_EQ(unpacked_one.blend, color::blend::BlendMode::Multiply);
  // A rectangle holds left, top, right and bottom, so {0, 0, 4, 4} moved by (5, 7) becomes {5, 7,
  // 9, 11}.
  EXPECT_EQ(unpacked_one.content.raster()->content_bounds(), (geom::Rect{5, 7, 9, 11}));

  for (const char* name : {"Masked", "Two"}) {
    SCOPED_TRACE(name);
    const doc::LayerId smart_id = id_of(session.active_doc()->document(), name);
    auto g = session.execute("layer.smartObjects.convertToLayers", Value{{"layer", smart_id.value}});
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ((*g)["group"], true);
    const doc::Layer& group =
        *session.active_doc()->document().layer(doc::LayerId{(*g)["layer"].get<std::uint64_t>()});
    // A group is a new layer with a new id, unlike the single-layer case, where the smart object's
    // id lives on. Callers have to take the id from the answer.
    EXPECT_NE(group.id, smart_id);
    EXPECT_EQ(group.name, name);
    ASSERT_TRUE(group.content.group());
  }
  const doc::Document& after = session.active_doc()->document();
  const doc::Layer& masked_group = after.layers[1];
  // The smart object's mask goes to the group, so it still covers everything unpacked.
  EXPECT_TRUE(masked_group.mask);
  const doc::Layer& inner = masked_group.content.group()->children[0];
  EXPECT_EQ(inner.name, "Layer 0");  // the contents' Background comes out unlocked
  EXPECT_EQ(inner.locks, doc::Locks{});
  EXPECT_EQ(after.layers[2].content.group()->children.size(), 2u);
}

TEST(ConvertToLayers, RefusalsLeaveTheDocumentAsItWas) {
  engine::Session session;
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer warped =
      smart_of("Warped", contents_with({painted_layer("A", {0, 0, 2, 2})}), {1, 0, 0, 1, 0, 0});
  geom::Warp flag;
  flag.style = geom::WarpStyle::Flag;
  flag.bend = 50;
  flag.bounds = {0, 0, 10, 10};
  // The contents are readable and the placement is the identity, so the warp is the one thing left
  // to refuse.
  warped.content.smart()->warp = flag;
  d.layers.push_back(std::move(warped));
  doc::SmartObject missing;
  missing.source = doc::SmartSource::Linked{"/nonexistent/ostrel/gone.ostrel"};
  d.layers.push_back(doc::Layer("Missing", doc::LayerContent(std::move(missing))));
  d.layers.push_back(painted_layer("Pixels", {0, 0, 1, 1}));
  session.add_document(std::move(d), std::nullopt);
  // A copy, not a reference, because it must keep the state from before the calls for the
  // comparison after each refusal.
  const doc::Document before = session.active_doc()->document();
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Warped",
       "a warped smart object can't be converted to layers; rasterize it instead (Layer › Smart Objects › "
       "Rasterize)"},
      {"Missing", "the smart object's contents are unavailable (missing linked file?)"},
      {"Pixels", "the layer is not a smart object"},
  };
  for (const auto& [name, error] : cases) {
    // Calls the handler directly. Through `execute`, the predicate could answer first with its own
    // wording, and the handler's messages would go untested.
    auto r = unpack::convert_to_layers(session, Value{{"layer", id_of(before, name).value}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), error);
    EXPECT_EQ(session.active_doc()->document(), before);
  }
}

// A placement other than a whole-pixel move carries the unpacked layer with its masks, even a mask
// the layer holds unlinked and a layer whose position is locked; both come back as they were.
TEST(ConvertToLayers, ScaledAndRotatedPlacementsCarryTheLayersAndTheirMasks) {
  struct Case {
    std::array<double, 6> placement;
    geom::Rect inner, outer;  // the painted pixels cover `inner` and stay within `outer`
    std::pair<int, int> mask_on, mask_off;
  };
  // The painted square {0, 0, 2, 2} turns into x from 20 − 2 to 20 and y from 0 to 2, exactly {18,
  // 0, 20, 2}. Its one white mask pixel at (0, 0) lands on (19, 0), and (18, 0) comes from the
  // hidden pixel (0, 1). Doubled and moved, the square is {10, 4, 14, 8}; `inner` and `outer` lie
  // one pixel inside and outside that. The white pixel then covers {10, 4, 12, 6}, so (11, 5) is
  // on and (13, 7) is off.
  const Case cases[] = {
      // Rotated a quarter turn: (x, y) → (20 − y, x), whole pixels onto whole pixels.
      {{0, 1, -1, 0, 20, 0}, {18, 0, 20, 2}, {18, 0, 20, 2}, {19, 0}, {18, 0}},
      // Twice the size, moved by (10, 4): bicubic edges may spread a pixel.
      {{2, 0, 0, 2, 10, 4}, {11, 5, 13, 7}, {9, 3, 15, 9}, {11, 5}, {13, 7}},
  };
  for (const Case& c : cases) {
    engine::Session session;
    doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer a = painted_layer("A", {0, 0, 2, 2});
    // Neither the position lock nor the unlinked mask may hold the layer back, since the placement
    // moves the contents as a whole.
    a.locks.position = true;
    a.mask = doc::LayerMask::hide_all();
    const float white[1] = {1};
    a.mask->surface.fill_rect({0, 0, 1, 1}, white);
    a.mask->linked = false;
    // The second layer "B" makes the result a group, so "A" stays a separate child with its own
    // mask and lock. It is the bottom one, hence `children.front()`.
    d.layers.push_back(smart_of("Placed", contents_with({a, painted_layer("B", {6, 6, 7, 7})}), c.placement));
    session.add_document(std::move(d), std::nullopt);
    auto r = session.execute("layer.smartObjects.convertToLayers", Value::object());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->at("group"), true);
    const doc::Layer& out = session.active_doc()->document().layers.back().content.group()->children.front();
    const geom::Rect bounds = out.content.raster()->content_bounds();
    // The intersection equals `inner` only if the bounds contain it, and the union equals `outer`
    // only if the bounds stay within it.
    EXPECT_EQ(bounds.intersect(c.inner), c.inner) << bounds.debug_string();
    EXPECT_EQ(bounds.union_with(c.outer), c.outer) << bounds.debug_string();
    ASSERT_TRUE(out.mask);
    // Resampling can leave values between 0 and 1 at the mask's edge, so the test asks which side
    // of one half they fall on.
    EXPECT_GT(out.mask->value(c.mask_on.first, c.mask_on.second), 0.5f);
    EXPECT_LT(out.mask->value(c.mask_off.first, c.mask_off.second), 0.5f);
    EXPECT_FALSE(out.mask->linked);
    EXPECT_TRUE(out.locks.position);
  }
}

TEST(ConvertToLayers, TwoInstancesBringNoIdTwice) {
  engine::Session session;
  doc::Document d("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer first = smart_of(
      "First", contents_with({painted_layer("A", {0, 0, 2, 2})}, color::SampleType::U16), {1, 0, 0, 1, 0, 0});
  // Both instances embed the same encoded contents. Taking over the ids stored in them twice would
  // put one id on two layers of the outer document.
  doc::Layer second = first.duplicate();
  second.name = "Second";
  d.layers.push_back(std::move(first));
  d.layers.push_back(std::move(second));
  session.add_document(std::move(d), std::nullopt);
  const doc::Document& doc = session.active_doc()->document();
  for (const char* name : {"First", "Second"})
    ASSERT_TRUE(
        session.execute("layer.smartObjects.convertToLayers", Value{{"layer", id_of(doc, name).value}}));
  const doc::Document& after = session.active_doc()->document();
  ASSERT_EQ(after.layers.size(), 2u);
  EXPECT_NE(after.layers[0].id, after.layers[1].id);
  for (const doc::Layer& l : after.layers)  // 16-bit contents come out at the document's depth
    EXPECT_EQ(l.content.raster()->format().sample, color::SampleType::U8);
}

// Rasterize is the Smart Objects menu's way to the rasterize command: its answer, whatever it is, comes
// back unchanged.
TEST(SmartRasterize, AnswersAsTheRasterizeCommand) {
  engine::Session session;
  doc::Document d("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(smart_of("S", contents_with({painted_layer("A", {0, 0, 2, 2})}), {1, 0, 0, 1, 0, 0}));
  session.add_document(std::move(d), std::nullopt);
  const Value params{{"layer", session.active_doc()->document().layers[0].id.value}};
  auto direct = session.execute("layer.rasterize.smartObject", params);
  // Copied before the undo, which would otherwise take away the state to compare with.
  const doc::Document after_direct = session.active_doc()->document();
  // Undo brings the smart object back, so both commands start from the same document and `params`
  // names an existing layer again. After a failure there is nothing to undo.
  if (direct) { ASSERT_TRUE(session.undo()); }
  auto via_menu = session.execute("layer.smartObjects.rasterize", params);
  ASSERT_EQ(via_menu.has_value(), direct.has_value());
  if (direct) {
    EXPECT_EQ(*via_menu, *direct);
    EXPECT_EQ(session.active_doc()->document().layers, after_direct.layers);
  } else {
    EXPECT_EQ(via_menu.error(), direct.error());
  }
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
