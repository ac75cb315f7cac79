/*
 * Checks how a document's layers are turned into layer comp states, how a comp reports layers that
 * are gone, and how artboards are found. Documents are built in memory from sample layers, then
 * the results of capture_states, missing_layers, artboard_of and artboards are compared with the
 * layer tree itself. States come back in the order of Document::walk, a parent before its
 * children, so the numeric indexes in the tests are positions in that order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "model_samples.hpp"
#include "ostrel/doc/capture.hpp"

namespace ostrel::doc {
namespace {

using namespace model_samples;

// Moving the layers in keeps their ids, so a test may read an id before or after the document is
// built.
Document doc_with(std::vector<Layer> layers) {
  Document doc("comps", 200, 200, ColorMode::Rgb, SampleType::U8);
  doc.layers = std::move(layers);
  return doc;
}

TEST(ModelCapture, StatesFollowTreeOrderWithPositionsFromPixels) {
  Layer painted_layer = raster_layer("Background", {30, 40, 60, 70});
  painted_layer.visible = false;
  painted_layer.blend = color::blend::BlendMode::Multiply;
  painted_layer.opacity = 0.5f;
  painted_layer.fill_opacity = 0.25f;
  painted_layer.effects.items = {effects::Effect::make<effects::EffectKind::ColorOverlay>(
      effects::ColorOverlay{effects::FxCommon{}, rgb(0, 1, 0)})};
  painted_layer.mask = LayerMask::hide_all();  // masks play no part

  const Document doc = doc_with({
      std::move(painted_layer),
      group_layer("Group", {Layer::raster("A", rgba8()), Layer("B", LayerContent(Fill(rgb(1, 0, 0))))}),
      Layer("Adjust", LayerContent(adjust::Adjustment(adjust::Invert{}))),
  });
  const auto states = capture_states(doc);
  // Three top-level layers give five states: Background, Group, A, B, Adjust. The fatal check
  // keeps the loop from indexing past the walk.
  ASSERT_EQ(states.size(), 5u);
  const auto walk = doc.walk();
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i].layer, walk[i].layer->id);
    EXPECT_EQ(states[i].visible, walk[i].layer->visible);
    ASSERT_TRUE(states[i].appearance);
    EXPECT_EQ(states[i].appearance->effects, walk[i].layer->effects);
  }
  EXPECT_EQ(states[0].position, std::pair(30, 40));
  EXPECT_EQ(states[0].visible, false);
  EXPECT_EQ(*states[0].appearance,
            (CompAppearance{color::blend::BlendMode::Multiply, 0.5f, 0.25f, doc.layers[0].effects}));
  // A is a raster layer without tiles, and the group, the fill and the adjustment have no pixels
  // of their own, so none of them has a position.
  for (std::size_t i = 1; i < states.size(); ++i) EXPECT_FALSE(states[i].position) << i;
}

TEST(ModelCapture, RenderedContentAndArtboardsHavePositions) {
  TextLayer never_rendered;
  Layer board = group_layer("Board", {raster_layer("inside", {0, 0, 5, 5})});
  board.content.group()->artboard = Artboard{{100, 50, 1100, 850}, {}, ""};
  Document doc =
      doc_with({Layer("T", LayerContent(never_rendered)), Layer("Text", LayerContent(text_content())),
                Layer("Shape", LayerContent(shape_content())), Layer("Smart", LayerContent(smart_content(3))),
                std::move(board), group_layer("Plain", {raster_layer("p", {7, 8, 9, 10})})});
  const auto states = capture_states(doc);
  // The order is T, Text, Shape, Smart, Board, inside, Plain, p.
  ASSERT_EQ(states.size(), 8u);
  EXPECT_FALSE(states[0].position);
  EXPECT_EQ(states[1].position, std::pair(40, 40));
  EXPECT_EQ(states[2].position, std::pair(10, 10));
  EXPECT_EQ(states[3].position, std::pair(0, 0));
  // An artboard's position is the corner of its own rectangle, (100, 50), while the layer inside
  // it reports its own pixels at (0, 0). The plain group at index 6 has none, although its child
  // has pixels.
  EXPECT_EQ(states[4].position, std::pair(100, 50));
  EXPECT_EQ(states[5].position, std::pair(0, 0));
  EXPECT_FALSE(states[6].position);
  EXPECT_EQ(states[7].position, std::pair(7, 8));
}

TEST(ModelCapture, MissingLayersAreThoseTheDocumentLost) {
  Document doc =
      doc_with({raster_layer("Background", {0, 0, 1, 1}),
                group_layer("Group", {raster_layer("A", {0, 0, 1, 1}), raster_layer("B", {0, 0, 1, 1})})});
  LayerComp comp;
  comp.states = capture_states(doc);
  EXPECT_TRUE(comp.missing_layers(doc).empty());
  EXPECT_TRUE(LayerComp{}.missing_layers(doc).empty());

  const LayerId a = doc.layers[1].content.group()->children[0].id;
  Layer removed = *doc.remove(a);
  EXPECT_EQ(comp.missing_layers(doc), std::vector<LayerId>{a});
  // A comp finds layers by id, so the same content put back under a fresh id does not count as the
  // layer that was lost.
  removed.reassign_ids();
  doc.insert_above(std::nullopt, std::move(removed));
  EXPECT_EQ(comp.missing_layers(doc), std::vector<LayerId>{a});

  // State 2 belongs to the lost layer and state 0 to Background, which is still present. Repeated
  // states are not merged, so the lost id is reported twice.
  comp.states.push_back(comp.states[2]);
  comp.states.push_back(comp.states[0]);
  EXPECT_EQ(comp.missing_layers(doc), (std::vector<LayerId>{a, a}));
}

TEST(ModelCapture, ArtboardLookupsLookAtTheTopLevelOnly) {
  Layer deep = raster_layer("deep", {0, 0, 1, 1});
  const LayerId deep_id = deep.id;
  Layer board1 = group_layer("Artboard 1", {group_layer("g1", {group_layer("g2", {std::move(deep)})})});
  board1.content.group()->artboard = Artboard{{0, 0, 100, 100}, {}, ""};
  Layer nested_board = group_layer("Nested", {raster_layer("n", {0, 0, 1, 1})});
  nested_board.content.group()->artboard = Artboard{{0, 0, 10, 10}, {}, ""};
  const LayerId nested_child = nested_board.content.group()->children[0].id;
  Layer plain = group_layer("Plain", {std::move(nested_board)});
  Layer board2 = group_layer("Artboard 2", {});
  board2.content.group()->artboard = Artboard{{200, 0, 300, 100}, ArtboardBackground::Black{}, ""};
  const Document doc =
      doc_with({std::move(board1), raster_layer("loose", {0, 0, 1, 1}), std::move(plain), std::move(board2)});

  // The layer sits two groups below the artboard, yet the answer is the top-level ancestor. An
  // artboard also answers with its own id.
  EXPECT_EQ(doc.artboard_of(deep_id), doc.layers[0].id);
  EXPECT_EQ(doc.artboard_of(doc.layers[0].id), doc.layers[0].id);
  // The group holding this layer has an artboard but lies inside a plain group, so it does not
  // count. A loose top-level layer and an id the document does not hold give no result either.
  EXPECT_FALSE(doc.artboard_of(nested_child));
  EXPECT_FALSE(doc.artboard_of(doc.layers[1].id));
  EXPECT_FALSE(doc.artboard_of(LayerId::draw()));

  const auto boards = doc.artboards();
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].name, "Artboard 1");
  EXPECT_EQ(boards[0].id, doc.layers[0].id);
  // The entry points into the document's own layer, so it must not outlive the document or a
  // change to its layers.
  EXPECT_EQ(boards[0].artboard, &*doc.layers[0].content.group()->artboard);
  EXPECT_EQ(boards[1].name, "Artboard 2");
  EXPECT_EQ(boards[1].artboard->background, ArtboardBackground(ArtboardBackground::Black{}));
  EXPECT_TRUE(doc_with({}).artboards().empty());
}

}  // namespace
}  // namespace ostrel::doc
