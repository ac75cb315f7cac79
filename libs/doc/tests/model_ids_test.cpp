/*
 * Covers the two passes that deal with stored ids: max_ids, which finds the highest id in a
 * document, and ensure_unique_ids, which renews the ids that clash. Documents are built with
 * hand-picked ids so that clashes can be placed at will. The global counter NEXT_ID is shared with
 * the other tests in the process, so expectations on fresh ids are relative to its value at that
 * moment or follow a raise_next_id.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "model_samples.hpp"
#include "ostrel/doc/document_ids.hpp"

namespace ostrel::doc {
namespace {

using namespace model_samples;

// Takes the id from the caller in place of drawing one, the way a stored document brings its own.
Document doc_with_id(std::uint64_t id, std::vector<Layer> layers) {
  Document doc(id, "ids", 10, 10, ColorMode::Rgb, SampleType::U8);
  doc.layers = std::move(layers);
  return doc;
}

Layer with_id(std::uint64_t id, std::string name) {
  return Layer(LayerId{id}, std::move(name), LayerContent(raster::Surface()));
}

// A chain of `depth` groups, the innermost holding one raster layer.
Layer nested(std::size_t depth) {
  // Built from the inside out, so nested(2) is a group holding a group holding the leaf, and
  // nested(0) is the leaf alone. The groups repeat id 6, which max_ids does not mind.
  Layer inner = with_id(5, "leaf");
  for (std::size_t i = 0; i < depth; ++i) {
    inner = Layer(LayerId{6}, "group", GroupContent{{std::move(inner)}, false, std::nullopt});
  }
  return inner;
}

// The highest value may come from the document (70), from a layer inside a group (80) or from a
// smart object's contents_id (900).
TEST(ModelIds, MaxIdsTakesDocumentLayersAndContentsIds) {
  EXPECT_EQ(max_ids(doc_with_id(70, {})), 70u);
  EXPECT_EQ(
      max_ids(doc_with_id(7, {with_id(3, "a"), Layer(LayerId{9}, "g", GroupContent{{with_id(80, "b")}})})),
      80u);
  Layer smart(LayerId{4}, "smart", LayerContent(smart_content(900)));
  EXPECT_EQ(max_ids(doc_with_id(7, {std::move(smart)})), 900u);
}

TEST(ModelIds, MaxIdsRefusesGroupsNestedDeeperThanTheLimit) {
  const auto at_limit = max_ids(doc_with_id(1, {nested(MAX_GROUP_DEPTH)}));
  ASSERT_TRUE(at_limit);
  // The highest of document 1, leaf 5 and groups 6.
  EXPECT_EQ(*at_limit, 6u);
  const auto too_deep = max_ids(doc_with_id(1, {nested(MAX_GROUP_DEPTH + 1)}));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "layer groups nested deeper than 100");
  // An empty group adds no level.
  Layer empty_inside = nested(MAX_GROUP_DEPTH);
  Layer* innermost = &empty_inside;
  // Goes down until the first child is no longer a group. Indexing child 0 works because every
  // group in the chain holds exactly one layer.
  while (innermost->content.group()->children[0].content.group())
    innermost = &innermost->content.group()->children[0];
  // The leaf gives way to an empty group, one group more than the limit, and the document is still
  // accepted.
  innermost->content.group()->children[0] = Layer(LayerId{2}, "empty", GroupContent{});
  EXPECT_TRUE(max_ids(doc_with_id(1, {std::move(empty_inside)})));
}

TEST(ModelIds, RepeatedLayerIdsGetFreshOnesAndTheFirstKeepsItsOwn) {
  // Lifts the counter above the stored ids 10 to 13, so a renewed id can be told from a kept one
  // by being at least next.
  raise_next_id(1000);
  Document doc = doc_with_id(
      10, {with_id(11, "first"),
           Layer(LayerId{12}, "g",
                 GroupContent{{with_id(11, "again"), with_id(10, "doc id"), with_id(13, "unique")}}),
           with_id(12, "group's id")});
  const std::uint64_t next = NEXT_ID.load();
  // Renewed are the second 11, the layer using the document's own 10, and the last 12, which the
  // group met earlier in the walk keeps.
  EXPECT_EQ(ensure_unique_ids(doc), 3u);
  const auto walk = doc.walk();
  // Starting the set with the document's id makes a layer that shares it fail as well.
  std::set<std::uint64_t> ids{doc.id};
  for (const auto& e : walk) EXPECT_TRUE(ids.insert(e.layer->id.value).second) << e.layer->name;
  EXPECT_EQ(doc.id, 10u);
  EXPECT_EQ(walk[0].layer->id.value, 11u);
  EXPECT_EQ(walk[1].layer->id.value, 12u);
  EXPECT_GE(walk[2].layer->id.value, next);
  EXPECT_GE(walk[3].layer->id.value, next);
  EXPECT_EQ(walk[4].layer->id.value, 13u);
  EXPECT_GE(walk[5].layer->id.value, next);

  const Document before = doc;
  // A second pass finds nothing to renew and leaves the document equal to what it was.
  EXPECT_EQ(ensure_unique_ids(doc), 0u);
  EXPECT_EQ(doc, before);
}

// Zero is not a valid layer id, so it is replaced without any clash.
TEST(ModelIds, LayerIdZeroIsRenewedEvenWhenAlone) {
  Document doc = doc_with_id(10, {with_id(0, "zero"), with_id(11, "kept")});
  EXPECT_EQ(ensure_unique_ids(doc), 1u);
  EXPECT_NE(doc.layers[0].id.value, 0u);
  EXPECT_NE(doc.layers[0].id.value, 11u);
  EXPECT_EQ(doc.layers[1].id.value, 11u);
}

TEST(ModelIds, FreshIdsMissEveryStoredId) {
  // The stored ids lie just above the counter, as when the loader kept them without raising it.
  const std::uint64_t next = NEXT_ID.load();
  Document doc =
      doc_with_id(next + 100, {with_id(next + 1, "a"), with_id(next + 1, "b"), with_id(next, "c")});
  // The second layer cannot simply take what the counter offers: next belongs to the third layer
  // and next + 1 to the first, so both have to be skipped.
  EXPECT_EQ(ensure_unique_ids(doc), 1u);
  EXPECT_EQ(doc.layers[0].id.value, next + 1);
  EXPECT_EQ(doc.layers[2].id.value, next);
  EXPECT_NE(doc.layers[1].id.value, next);
  EXPECT_NE(doc.layers[1].id.value, next + 1);
}

TEST(ModelIds, TwoDocumentsAndTheirLayersNeverShareIds) {
  const Document a = Document::with_background("a", 1, 1, ColorMode::Rgb, SampleType::U8, rgb(1, 1, 1));
  const Document b = Document::with_background("b", 1, 1, ColorMode::Rgb, SampleType::U8, rgb(1, 1, 1));
  const std::set<std::uint64_t> ids{a.id, b.id, a.layers[0].id.value, b.layers[0].id.value};
  EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
}  // namespace ostrel::doc
