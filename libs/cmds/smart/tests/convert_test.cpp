/*
 * Tests converting layers into a smart object, and copying a smart object so that the copy has
 * contents of its own. Each test builds a small document, hands it to a session and runs the
 * commands by id, then reads the result from the active document. The embedded bytes are decoded
 * back into a document, so what was stored is tested along with what is shown. Commands run
 * without a layer work on what is active or selected in the session, so the order of setup decides
 * what they act on.
 */
#include <gtest/gtest.h>

#include "contents.hpp"
#include "contents_io.hpp"
#include "render.hpp"
#include "convert_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::test::id_of;
using engine::test::painted_layer;

// The name must exist in the active document, as the pointer is dereferenced unchecked. The
// reference points into the session's document, so look the layer up again after a command has
// changed it.
const doc::Layer& layer_named(const engine::Session& s, std::string_view name) {
  return *s.active_doc()->document().layer(id_of(s.active_doc()->document(), name));
}

// The layer must be a smart object with embedded contents. The decoded document is moved out, so
// the caller owns it and later commands don't affect it.
doc::Document contents_of_layer(const doc::Layer& layer) {
  const auto* embedded = layer.content.smart()->source.embedded();
  auto opened = decode_source(embedded->file_name, *embedded->blob);
  EXPECT_TRUE(opened) << opened.error().message();
  return std::move(*opened);
}

TEST(ConvertToSmartObject, OneLayerBecomesContentsCroppedToItsPixels) {
  engine::Session session;
  doc::Document d("Doc", 200, 100, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(painted_layer("Under", {0, 0, 200, 100}));
  // The rectangle is left, top, right, bottom: 30 - 20 = 10 wide and 35 - 30 = 5 high, the size
  // the contents must have below. Taking in Under would give 200 × 100.
  d.layers.push_back(painted_layer("Block", {20, 30, 30, 35}));
  session.add_document(std::move(d), std::nullopt);
  const doc::LayerId block = id_of(session.active_doc()->document(), "Block");
  session.select_layer(block);

  auto r = session.execute("layer.smartObjects.convertToSmartObject", Value::object());
  ASSERT_TRUE(r) << r.error().message();
  const doc::LayerId made{(*r)["layer"].get<std::uint64_t>()};
  const engine::DocState& state = *session.active_doc();
  EXPECT_EQ(state.history.current_label(), "Convert to Smart Object");
  EXPECT_EQ(state.active, made);
  EXPECT_EQ(state.selected, std::vector<doc::LayerId>{made});
  ASSERT_EQ(state.document().layers.size(), 2u);
  const doc::Layer& smart_layer = state.document().layers[1];
  EXPECT_EQ(smart_layer.id, made);
  EXPECT_EQ(smart_layer.name, "Block");
  const doc::SmartObject& smart = *smart_layer.content.smart();
  // The first four numbers are the identity and the last two the offset, so the contents' origin
  // lands on the old top left corner of Block, (20, 30).
  EXPECT_EQ(smart.transform.m, (std::array<double, 6>{1, 0, 0, 1, 20, 30}));
  ASSERT_TRUE(smart.source.embedded());
  EXPECT_EQ(smart.source.embedded()->file_name, "Block.ostrel");
  ASSERT_TRUE(smart.cache);
  // The cache is in the parent's coordinates, the raster inside the contents in its own: less the
  // offset (20, 30) this gives the (0, 0)-(10, 5) checked below.
  EXPECT_EQ(smart.cache->content_bounds(), (geom::Rect{20, 30, 30, 35}));

  const doc::Document contents = contents_of_layer(smart_layer);
  EXPECT_EQ(contents.size, (geom::Size{10, 5}));
  ASSERT_EQ(contents.layers.size(), 1u);
  EXPECT_EQ(contents.layers[0].id, block);  // the layer itself is inside, at the crop origin
  EXPECT_EQ(contents.layers[0].content.raster()->content_bounds(), (geom::Rect{0, 0, 10, 5}));

  // Undo gives the layer back with its id.
  ASSERT_TRUE(session.undo());
  EXPECT_TRUE(session.active_doc()->document().layer(block));
  EXPECT_FALSE(session.active_doc()->document().layer(made));
}

TEST(ConvertToSmartObject, TheLayersPropertiesMoveToTheSmartObject) {
  engine::Session session;
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer background = painted_layer("Background", {0, 0, 64, 64});
  background.locks.transparency = background.locks.position = true;
  d.layers.push_back(std::move(background));
  doc::Layer faded = painted_layer("Faded", {8, 8, 16, 16});
  faded.opacity = 0.4f;
  faded.blend = color::blend::BlendMode::Multiply;
  faded.visible = false;
  faded.locks.pixels = true;
  faded.mask = doc::LayerMask::reveal_all();
  d.layers.push_back(std::move(faded));
  session.add_document(std::move(d), std::nullopt);
  const doc::Document& doc = session.active_doc()->document();

  auto r =
      session.execute("layer.smartObjects.convertToSmartObject", Value{{"layer", id_of(doc, "Faded").value}});
  ASSERT_TRUE(r) << r.error().message();
  const doc::Layer& faded_smart = layer_named(session, "Faded");
  EXPECT_EQ(faded_smart.opacity, 0.4f);
  EXPECT_EQ(faded_smart.blend, color::blend::BlendMode::Multiply);
  EXPECT_FALSE(faded_smart.visible);  // converted all the same: the copy inside is shown
  EXPECT_TRUE(faded_smart.locks.pixels);
  EXPECT_FALSE(faded_smart.mask);
  // The layer inside is reset to neutral values because the smart object outside now applies them:
  // with 0.4 kept in both places the pixels would show at 0.4 × 0.4 = 0.16. The mask goes the
  // other way, inside and no longer outside, so it too takes effect once.
  const doc::Document inside = contents_of_layer(faded_smart);
  EXPECT_TRUE(inside.layers[0].mask);  // rendered into the contents
  EXPECT_TRUE(inside.layers[0].visible);
  EXPECT_EQ(inside.layers[0].opacity, 1.0f);
  EXPECT_EQ(inside.layers[0].blend, color::blend::BlendMode::Normal);
  EXPECT_FALSE(inside.layers[0].locks.pixels);

  // For a Background layer, name and locks aren't carried over: both the smart object and the
  // layer inside become an unlocked Layer 0.
  r = session.execute("layer.smartObjects.convertToSmartObject",
                      Value{{"layer", id_of(session.active_doc()->document(), "Background").value}});
  ASSERT_TRUE(r) << r.error().message();
  const doc::Layer& bottom = session.active_doc()->document().layers.front();
  EXPECT_EQ(bottom.name, "Layer 0");
  EXPECT_EQ(bottom.locks, doc::Locks{});
  const doc::Document bottom_inside = contents_of_layer(bottom);
  EXPECT_EQ(bottom_inside.layers[0].name, "Layer 0");
  EXPECT_EQ(bottom_inside.layers[0].locks, doc::Locks{});
}

TEST(ConvertToSmartObject, SelectedLayersFromTwoGroupsGatherAboveTheTopmost) {
  engine::Session session;
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(
      engine::test::group_layer("G1", {painted_layer("A", {0, 0, 4, 4}), painted_layer("B", {4, 0, 8, 4})}));
  d.layers.push_back(engine::test::group_layer(
      "G2", {painted_layer("C", {8, 8, 12, 12}), painted_layer("D", {1, 1, 2, 2})}));
  session.add_document(std::move(d), std::nullopt);
  const doc::Document& doc = session.active_doc()->document();
  engine::DocState& state = *session.active_doc();
  state.active = id_of(doc, "C");
  // The selection lists A and also the group that holds it. G1 must bring A along once, which is
  // why the contents end up with two layers and not three.
  state.selected = {id_of(doc, "A"), id_of(doc, "G1"), id_of(doc, "C")};  // G1 holds A

  // Were the string taken for a layer, A alone would be converted and G1 would stay in the
  // document; the selection is used instead.
  auto r =
      session.execute("layer.smartObjects.convertToSmartObject", Value{{"layer", "A"}});  // a name is ignored
  ASSERT_TRUE(r) << r.error().message();
  const doc::Document& after = session.active_doc()->document();
  ASSERT_EQ(after.layers.size(), 1u);  // G1 went whole into the contents
  const auto& g2 = after.layers[0].content.group()->children;
  ASSERT_EQ(g2.size(), 2u);
  EXPECT_EQ(g2[0].name, "C");  // stands where C stood, named after it
  EXPECT_TRUE(g2[0].content.smart());
  EXPECT_EQ(g2[1].name, "D");
  const doc::Document inside = contents_of_layer(g2[0]);
  ASSERT_EQ(inside.layers.size(), 2u);
  EXPECT_EQ(inside.layers[0].name, "G1");
  EXPECT_EQ(inside.layers[1].name, "C");
  // The box around A, B and C: (0, 0)-(4, 4), (4, 0)-(8, 4) and (8, 8)-(12, 12) together span (0,
  // 0)-(12, 12), so the parent's 64 × 64 is cropped to that.
  EXPECT_EQ(inside.size, (geom::Size{12, 12}));
}

// Nested smart objects may be linked to files that only the document's Photoshop blocks carry: the
// contents take the blocks along exactly when a converted layer holds a smart object.
TEST(ConvertToSmartObject, NestedSmartObjectsKeepTheDocumentsPhotoshopBlocks) {
  engine::Session session;
  doc::Document d("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  d.metadata.psd_global_blocks.push_back({{'l', 'n', 'k', '2'}, doc::share_bytes({1, 2, 3})});
  d.layers.push_back(painted_layer("Plain", {0, 0, 4, 4}));
  doc::SmartObject nested;
  nested.source = doc::SmartSource::Linked{"carried-id"};
  nested.cache = *painted_layer("cache", {8, 8, 12, 12}).content.raster();
  d.layers.push_back(engine::test::group_layer("G", {doc::Layer("Nested", doc::LayerContent(std::move(nested)))}));
  session.add_document(std::move(d), std::nullopt);
  // Plain goes first, while G with the nested object is still in the same document: the blocks
  // must stay behind then, which shows that the converted layers decide and not the document as a
  // whole.
  for (const auto& [name, kept] : {std::pair{"Plain", false}, std::pair{"G", true}}) {
    SCOPED_TRACE(name);
    auto r = session.execute("layer.smartObjects.convertToSmartObject",
                             Value{{"layer", id_of(session.active_doc()->document(), name).value}});
    ASSERT_TRUE(r) << r.error().message();
    const doc::Document inside = contents_of_layer(layer_named(session, name));
    EXPECT_EQ(inside.metadata.psd_global_blocks.size(), kept ? 1u : 0u);
  }
}

TEST(ConvertToSmartObject, Refusals) {
  engine::Session none;
  EXPECT_EQ(none.execute("layer.smartObjects.convertToSmartObject", Value::object()).error().message(),
            "command `layer.smartObjects.convertToSmartObject` is not available right now: no document open");

  engine::Session session;
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(painted_layer("H1", {0, 0, 4, 4}));
  d.layers.push_back(painted_layer("H2", {4, 4, 8, 8}));
  // Two layers are needed for this case: one hidden layer converts, as Faded does above, while
  // these two hidden ones together leave nothing to show.
  d.layers[0].visible = d.layers[1].visible = false;
  session.add_document(std::move(d), std::nullopt);
  const doc::Document before = session.active_doc()->document();
  session.active_doc()->selected = {id_of(before, "H1"), id_of(before, "H2")};
  struct Case {
    Value params;
    std::string error;
  };
  // An id that isn't in the document is refused even though H1 and H2 are selected: it doesn't
  // fall back to the selection as the name in the group test does.
  const Case cases[] = {
      {Value{{"layer", 987654321}}, "no layer selected"},
      {Value::object(), "the layer is empty, so there is nothing to convert"},  // hidden layers show nothing
  };
  for (const Case& c : cases) {
    auto r = session.execute("layer.smartObjects.convertToSmartObject", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(session.active_doc()->document(), before);
  }
}

TEST(NewSmartObjectViaCopy, TheCopyHasContentsOfItsOwn) {
  engine::Session session;
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(painted_layer("Pixels", {0, 0, 8, 8}));
  session.add_document(std::move(d), std::nullopt);
  // The conversion leaves its result active, which is why newSmartObjectViaCopy below finds a
  // smart object without being given a layer.
  auto made = session.execute("layer.smartObjects.convertToSmartObject", Value::object());
  ASSERT_TRUE(made) << made.error().message();
  const doc::LayerId original{(*made)["layer"].get<std::uint64_t>()};

  auto r = session.execute("layer.smartObjects.newSmartObjectViaCopy", Value::object());
  ASSERT_TRUE(r) << r.error().message();
  const doc::Document& doc = session.active_doc()->document();
  const doc::Layer& copy = *doc.layer(doc::LayerId{(*r)["layer"].get<std::uint64_t>()});
  const doc::Layer& from = *doc.layer(original);
  EXPECT_EQ(copy.name, "Pixels copy");
  EXPECT_EQ(session.active_doc()->history.current_label(), "New Smart Object via Copy");
  // The contents id ties instances together, so with different ids an edit of one's contents isn't
  // written into the other, though both start from equal bytes.
  EXPECT_NE(copy.content.smart()->contents_id, from.content.smart()->contents_id);
  EXPECT_EQ(copy.content.smart()->source, from.content.smart()->source);  // the same bytes, shared
  EXPECT_EQ(copy.content.smart()->cache, from.content.smart()->cache);    // not rendered again
  EXPECT_EQ(doc.layers.back().id, copy.id);

  // The handler itself checks the layer it is given (the predicate looks at the active one).
  doc::Document plain("Doc", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  plain.layers.push_back(painted_layer("P", {0, 0, 2, 2}));
  session.add_document(std::move(plain), std::nullopt);
  const doc::Document before = session.active_doc()->document();
  // Calling via_copy directly goes past session.execute and its availability check, which leaves
  // the handler's own check as the one that refuses.
  auto refused = via_copy(session, Value{{"layer", before.layers[0].id.value}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the layer is not a smart object");
  EXPECT_EQ(session.active_doc()->document(), before);
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
