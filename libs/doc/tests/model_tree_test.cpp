/*
 * Checks how a document finds, inserts, removes, moves and names layers in its tree. Each test
 * builds a small tree from named layers and groups, takes the ids it needs from that tree, calls
 * one operation and compares the resulting names, bottom first. Ids are read before an edit
 * because indices and references into the layer lists may no longer fit afterwards. An index path
 * gives one child index per level, starting from the top-level list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "model_samples.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::doc {
namespace {

using namespace model_samples;

Document empty_doc() {
  return Document("tree", 100, 100, ColorMode::Rgb, SampleType::U8);
}

// The layer has no pixels painted; the tests tell layers apart by name and id alone.
Layer named(std::string name) {
  return Layer::raster(std::move(name), rgba8());
}

// The names of a list, bottom first.
std::vector<std::string> names(const std::vector<Layer>& list) {
  std::vector<std::string> out;
  for (const Layer& l : list) out.push_back(l.name);
  return out;
}

using Names = std::vector<std::string>;

// Lookups for an id that is not in the tree give null, no path, false or default locks rather than
// failing. Numbering of link groups and layer names starts at 1.
TEST(ModelTree, EmptyDocument) {
  Document doc = empty_doc();
  EXPECT_TRUE(doc.walk().empty());
  EXPECT_EQ(doc.layer_count(), 0u);
  EXPECT_EQ(doc.max_group_depth(), 0u);
  EXPECT_EQ(doc.unused_link_group(), 1u);
  EXPECT_EQ(doc.next_layer_name("Layer"), "Layer 1");
  EXPECT_EQ(doc.layer(LayerId{1}), nullptr);
  EXPECT_FALSE(doc.path_of(LayerId{1}));
  EXPECT_FALSE(doc.remove(LayerId{1}));
  EXPECT_EQ(doc.effective_locks(LayerId{1}), Locks{});
  EXPECT_EQ(doc.locks_at({}), Locks{});

  Layer x = named("X");
  // The id is read before the layer is moved away, then used to show that insertion keeps it.
  const LayerId x_id = x.id;
  EXPECT_EQ(doc.insert_above(std::nullopt, std::move(x)), x_id);
  EXPECT_EQ(doc.path_of(x_id), (IndexPath{0}));
  Document other = empty_doc();
  other.insert_below(std::nullopt, named("Y"));
  EXPECT_EQ(names(other.layers), Names{"Y"});
}

// With no anchor, or with an id that no layer carries, inserting above goes to the top of the
// document and inserting below goes to the bottom. So anchor -2 gives A, B, X when above and X, A,
// B when below.
TEST(ModelTree, InsertAboveAndBelowAnAnchor) {
  struct Case {
    bool above;
    int anchor;  // 0: A, 1: B, -1: none, -2: an id no layer carries
    Names expected;
  };
  const Case cases[] = {
      {true, 0, {"A", "X", "B"}},  {false, 0, {"X", "A", "B"}},  {true, 1, {"A", "B", "X"}},
      {false, 1, {"A", "X", "B"}}, {true, -1, {"A", "B", "X"}},  {false, -1, {"X", "A", "B"}},
      {true, -2, {"A", "B", "X"}}, {false, -2, {"X", "A", "B"}},
  };
  for (const Case& c : cases) {
    Document doc = empty_doc();
    doc.layers = {named("A"), named("B")};
    std::optional<LayerId> anchor;
    if (c.anchor >= 0) anchor = doc.layers[static_cast<std::size_t>(c.anchor)].id;
    if (c.anchor == -2) anchor = LayerId::draw();
    Layer x = named("X");
    const LayerId x_id = x.id;
    // Only the chosen branch of the conditional runs, so x is moved from once.
    const LayerId got =
        c.above ? doc.insert_above(anchor, std::move(x)) : doc.insert_below(anchor, std::move(x));
    EXPECT_EQ(got, x_id);
    EXPECT_EQ(names(doc.layers), c.expected) << c.above << " " << c.anchor;
  }
}

// A new layer joins the list that holds its anchor. Anchoring on a child inserts inside the group,
// while anchoring on the group inserts beside it.
TEST(ModelTree, InsertNextToAGroupOrInsideOne) {
  Document doc = empty_doc();
  doc.layers = {named("A"), group_layer("G", {named("C1"), named("C2")})};
  const LayerId group = doc.layers[1].id;
  const LayerId c1 = doc.layers[1].content.group()->children[0].id;

  doc.insert_above(c1, named("X"));
  doc.insert_below(c1, named("Y"));
  EXPECT_EQ(names(doc.layers[1].content.group()->children), (Names{"Y", "C1", "X", "C2"}));

  doc.insert_above(group, named("Above"));
  doc.insert_below(group, named("Below"));
  EXPECT_EQ(names(doc.layers), (Names{"A", "Below", "G", "Above"}));
  // Still C1, C2, X and Y: the inserts around the group did not touch its contents.
  EXPECT_EQ(doc.layer(group)->content.group()->children.size(), 4u);
}

// A group comes before its children, and siblings come bottom first. Depth is one less than the
// path length, so {0, 1} has depth 1.
TEST(ModelTree, WalkListsEveryLayerInTreeOrder) {
  Document doc = empty_doc();
  doc.layers = {group_layer("G", {named("C1"), named("C2")}), named("T")};
  const auto entries = doc.walk();
  // Must stop the test on a mismatch, since the loop uses the entry index to read the expected
  // lists.
  ASSERT_EQ(entries.size(), 4u);
  const std::vector<std::pair<IndexPath, std::size_t>> expected = {
      {{0}, 0}, {{0, 0}, 1}, {{0, 1}, 1}, {{1}, 0}};
  const Names expected_names{"G", "C1", "C2", "T"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].path, expected[i].first);
    EXPECT_EQ(entries[i].depth, expected[i].second);
    EXPECT_EQ(entries[i].layer->name, expected_names[i]);
  }
  EXPECT_EQ(doc.layer_count(), 4u);
}

TEST(ModelTree, FindFollowsPathsAndTheFirstMatchWins) {
  Document doc = empty_doc();
  doc.layers = {named("A"), group_layer("G", {named("C1"), group_layer("H", {named("D")})})};
  const LayerId d = doc.layers[1].content.group()->children[1].content.group()->children[0].id;
  EXPECT_EQ(doc.path_of(d), (IndexPath{1, 1, 0}));
  EXPECT_EQ(doc.layer(d)->name, "D");
  doc.layer_mut(d)->name = "D2";
  EXPECT_EQ(layer_at(doc.layers, IndexPath{1, 1, 0})->name, "D2");

  // In turn: an empty path, an index past the two top-level layers, a step into a raster layer, an
  // index past the group's children, and a step through the raster child C1.
  const IndexPath unreachable[] = {{}, {2}, {0, 0}, {1, 5}, {1, 0, 0}};
  for (const IndexPath& p : unreachable) EXPECT_EQ(layer_at_mut(doc.layers, p), nullptr);

  // A crafted tree with a repeated id: the first in tree order is the one found.
  doc.layers[0].id = d;
  EXPECT_EQ(doc.path_of(d), (IndexPath{0}));
  EXPECT_EQ(doc.layer(d)->name, "A");
}

TEST(ModelTree, RemoveTakesTheWholeSubtree) {
  Document doc = empty_doc();
  doc.layers = {named("A"), group_layer("G", {named("C1"), group_layer("H", {named("D")})}), named("B")};
  // Ids of G, C1, H and D, collected while G is still at index 1; after the removal that index
  // holds B.
  const std::vector<LayerId> subtree = {
      doc.layers[1].id, doc.layers[1].content.group()->children[0].id,
      doc.layers[1].content.group()->children[1].id,
      doc.layers[1].content.group()->children[1].content.group()->children[0].id};
  // A copy taken beforehand, so the returned layer can be compared with its children included.
  const Layer group_before = doc.layers[1];
  const auto removed = doc.remove(subtree[0]);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, group_before);
  EXPECT_EQ(names(doc.layers), (Names{"A", "B"}));
  for (LayerId id : subtree) EXPECT_EQ(doc.layer(id), nullptr);
  EXPECT_FALSE(doc.remove(subtree[0]));
  EXPECT_EQ(names(doc.layers), (Names{"A", "B"}));
}

// The target index is the current index plus delta, and the move is refused, not clamped, when
// that falls outside the list. Layers in between slide along instead of swapping: A moved by 2 in
// A, B, C gives B, C, A. A delta of 0 on a layer that exists counts as moved.
TEST(ModelTree, ShiftMovesWithinItsOwnList) {
  struct Case {
    std::size_t layer;
    std::ptrdiff_t delta;
    bool moved;
    Names expected;
  };
  // Added to index 1, this exceeds the signed range, so the bounds check has to refuse it without
  // overflowing. The table also uses -big - 1, the lowest value of the type.
  constexpr std::ptrdiff_t big = std::numeric_limits<std::ptrdiff_t>::max();
  const Case cases[] = {
      {2, 1, false, {"A", "B", "C"}}, {0, -1, false, {"A", "B", "C"}},  {0, 3, false, {"A", "B", "C"}},
      {1, 0, true, {"A", "B", "C"}},  {0, 2, true, {"B", "C", "A"}},    {2, -2, true, {"C", "A", "B"}},
      {1, 1, true, {"A", "C", "B"}},  {1, big, false, {"A", "B", "C"}}, {1, -big - 1, false, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    Document doc = empty_doc();
    doc.layers = {named("A"), named("B"), named("C")};
    EXPECT_EQ(doc.shift(doc.layers[c.layer].id, c.delta), c.moved) << c.layer << " by " << c.delta;
    EXPECT_EQ(names(doc.layers), c.expected) << c.layer << " by " << c.delta;
  }
  Document doc = empty_doc();
  doc.layers = {named("A"), group_layer("G", {named("C1"), named("C2")})};
  const LayerId c2 = doc.layers[1].content.group()->children[1].id;
  EXPECT_FALSE(doc.shift(c2, 1));  // never out of its group
  EXPECT_TRUE(doc.shift(c2, -1));
  EXPECT_EQ(names(doc.layers[1].content.group()->children), (Names{"C2", "C1"}));
  // An unknown id is refused even for a delta of 0, which would succeed for a layer in the tree.
  EXPECT_FALSE(doc.shift(LayerId::draw(), 0));
}

// Effective locks are the layer's own combined with those of every group above it. D sets none
// itself but gets pixels from H and position from G. C gets only position, because the lock on its
// sibling H does not spread sideways.
TEST(ModelTree, LocksInheritDownwardOnly) {
  Document doc = empty_doc();
  Layer inner = group_layer("H", {named("D")});
  inner.locks.pixels = true;
  Layer outer = group_layer("G", {named("C"), std::move(inner)});
  outer.locks.position = true;
  Layer sibling = named("S");
  sibling.locks.all = true;
  doc.layers = {std::move(outer), std::move(sibling)};

  const auto& g = doc.layers[0];
  const auto& c = g.content.group()->children[0];
  const auto& h = g.content.group()->children[1];
  const auto& d = h.content.group()->children[0];
  EXPECT_EQ(doc.effective_locks(c.id), (Locks{.position = true}));
  EXPECT_EQ(doc.effective_locks(d.id), (Locks{.pixels = true, .position = true}));
  EXPECT_EQ(doc.effective_locks(h.id), (Locks{.pixels = true, .position = true}));
  EXPECT_EQ(doc.effective_locks(g.id), (Locks{.position = true}));  // nothing comes up from children
  // The all flag is reported as it was set and does not switch on the separate pixels and position
  // flags.
  EXPECT_EQ(doc.effective_locks(doc.layers[1].id), (Locks{.all = true}));
  EXPECT_EQ(doc.effective_locks(LayerId::draw()), Locks{});
  // A path that cannot be followed to its end keeps what the groups on the way add.
  EXPECT_EQ(doc.locks_at(IndexPath{0, 1, 7}), (Locks{.pixels = true, .position = true}));
  EXPECT_EQ(doc.locks_at(IndexPath{9}), Locks{});
}

// A group adds a level only if it holds at least one layer, so a lone empty group gives 0, and an
// empty group inside another gives 1 for the outer one.
TEST(ModelTree, GroupDepthCountsNonEmptyLevels) {
  Document doc = empty_doc();
  doc.layers = {group_layer("E", {}), group_layer("F", {group_layer("G", {})})};
  EXPECT_EQ(doc.max_group_depth(), 1u);  // F holds G, which holds nothing
  doc.layers = {group_layer("E", {})};
  EXPECT_EQ(doc.max_group_depth(), 0u);
  doc.layers = {group_layer("G", {named("A")})};
  EXPECT_EQ(doc.max_group_depth(), 1u);
  doc.layers = {named("A"), group_layer("G", {group_layer("H", {named("B")})})};
  EXPECT_EQ(doc.max_group_depth(), 2u);
  EXPECT_EQ(doc.layer_count(), 4u);
}

// Takes the lowest free number, looking at nested layers too and comparing case exactly. Layers 1,
// 2 and 3 are taken, but "layer 4" does not block "Layer 4". Once the group is renamed, the gap at
// 2 is used first.
TEST(ModelTree, NextLayerNameSkipsNamesInUse) {
  Document doc = empty_doc();
  doc.layers = {named("Layer 1"), group_layer("Layer 2", {named("Layer 3")}), named("layer 4")};
  EXPECT_EQ(doc.next_layer_name("Layer"), "Layer 4");
  doc.layers[1].name = "Group";
  EXPECT_EQ(doc.next_layer_name("Layer"), "Layer 2");
  // An empty base still gets the separating space.
  EXPECT_EQ(doc.next_layer_name(""), " 1");
}

// One trailing " copy" or " copy N" is removed, then "copy", "copy 2", "copy 3" are tried until a
// name is free. "Sky copy 12" becomes "Sky", "Sky copy" is taken, so the result is "Sky copy 2".
// Suffixes that do not match exactly, such as "copy2", "copy 3a" or "copy" with a space after it,
// stay part of the base. Only one suffix goes, so "Sky copy copy" comes back as itself.
TEST(ModelTree, CopyNameStripsACopySuffixAndNumbers) {
  struct Case {
    const char* name;
    Names in_use;
    const char* expected;
  };
  const Case cases[] = {
      {"Sky", {"Sky"}, "Sky copy"},
      {"Sky copy", {"Sky", "Sky copy"}, "Sky copy 2"},
      {"Sky copy", {"Sky copy", "Sky copy 2"}, "Sky copy 3"},
      {"Sky copy 7", {"Sky copy 7"}, "Sky copy"},
      {"Sky copy 12", {"Sky copy", "Sky copy 12"}, "Sky copy 2"},
      {"Sky copy x", {}, "Sky copy x copy"},
      {"Sky copy2", {}, "Sky copy2 copy"},
      {"Sky copy ", {}, "Sky copy  copy"},
      {"Sky copy 3a", {}, "Sky copy 3a copy"},
      {"Sky copy copy", {}, "Sky copy copy"},
      {"sky copy", {"Sky copy"}, "sky copy"},
      {"Sky", {"sky copy"}, "Sky copy"},
  };
  for (const Case& c : cases) {
    Document doc = empty_doc();
    for (const std::string& n : c.in_use) doc.layers.push_back(named(n));
    EXPECT_EQ(doc.copy_name(c.name), c.expected) << c.name;
  }
}

// When the largest number in use is the maximum, one above it would overflow, so the lowest free
// number from 1 up is taken instead: {1, 2, max} gives 3 and {max - 1, max} gives 1. Zero in use
// does not change where the search starts.
TEST(ModelTree, UnusedLinkGroupIsOneAboveTheLargest) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::vector<std::uint64_t> used;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {{}, 1}, {{1, 5}, 6}, {{5, 5, 1}, 6}, {{max}, 1}, {{1, 2, max}, 3}, {{0, max}, 1}, {{max - 1, max}, 1},
  };
  for (const Case& c : cases) {
    Document doc = empty_doc();
    // Linked layers go inside the group, so the search has to look below the top level, and the
    // unlinked layer must not count.
    doc.layers = {named("unlinked"), group_layer("G", {})};
    for (std::uint64_t n : c.used) {
      Layer l = named("linked");
      l.link_group = n;
      doc.layers[1].content.group()->children.push_back(std::move(l));
    }
    EXPECT_EQ(doc.unused_link_group(), c.expected);
  }
}

}  // namespace
}  // namespace ostrel::doc
