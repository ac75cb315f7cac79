/*
 * Tests the helpers behind the layer commands without going through command names: clipping
 * chains, selection handling, the row chosen after a delete, mask targets and damage notes. The
 * first half works on bare documents, the second on a session through the SessionHelpers fixture.
 * For clipping, the order of calls matters: `Before::read` looks at the document first, then the
 * layers are moved or removed, then `settle` sets the clip flags from both states. For damage, a
 * copy of the document from before the edit is handed to the notes afterwards.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/clip_group.hpp"
#include "layer_delete_dup.hpp"
#include "layer_multi_cmds.hpp"
#include "ostrel/engine/step_notes.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using doc::LayerId;
using test::id_of;
using Ids = std::vector<LayerId>;

doc::Layer clipped(std::string name) {
  doc::Layer layer = test::pixel_layer(std::move(name));
  layer.clipped = true;
  return layer;
}

doc::Document doc_of(std::vector<doc::Layer> layers) {
  doc::Document d("Untitled", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers = std::move(layers);
  return d;
}

// Keeps a reference, so the document must outlive it, and lookups see later changes to that
// document.
struct Named {
  const doc::Document& d;
  LayerId operator()(std::string_view name) const { return id_of(d, name); }
};

// Covers top-level layers only, from bottom to top; children of groups are left out.
std::vector<bool> clip_flags(const doc::Document& d) {
  std::vector<bool> out;
  for (const doc::Layer& l : d.layers) out.push_back(l.clipped);
  return out;
}

TEST(ClipGroup, GroupOfAndNeighbour) {
  doc::Document d =
      doc_of({test::pixel_layer("Base"), clipped("C1"), clipped("C2"), test::pixel_layer("Top")});
  Named n{d};
  // The group is the same whichever member is asked for, with the base first and the clipped
  // layers in order above it.
  EXPECT_EQ(clip_group::group_of(d, n("C1")), (Ids{n("Base"), n("C1"), n("C2")}));
  EXPECT_EQ(clip_group::group_of(d, n("Base")), (Ids{n("Base"), n("C1"), n("C2")}));
  // Top has nothing clipped to it, so it forms no group.
  EXPECT_TRUE(clip_group::group_of(d, n("Top")).empty());
  EXPECT_TRUE(clip_group::group_of(d, LayerId{999999}).empty());
  // A is flagged as clipped but has no layer beneath it to serve as base, so there is no group
  // either.
  doc::Document floating = doc_of({clipped("A"), test::pixel_layer("B")});
  EXPECT_TRUE(clip_group::group_of(floating, id_of(floating, "A")).empty());

  // A step of 1 goes up the list and -1 goes down; leaving either end gives null.
  EXPECT_EQ(clip_group::neighbour(d, n("C1"), 1)->name, "C2");
  EXPECT_EQ(clip_group::neighbour(d, n("C1"), -1)->name, "Base");
  EXPECT_EQ(clip_group::neighbour(d, n("Base"), -1), nullptr);
  EXPECT_EQ(clip_group::neighbour(d, n("Top"), 1), nullptr);
  // The extreme offsets must give null too, so the range check has to cope with a step as large as
  // the type allows.
  EXPECT_EQ(clip_group::neighbour(d, n("Top"), std::numeric_limits<std::ptrdiff_t>::min()), nullptr);
  EXPECT_EQ(clip_group::neighbour(d, n("Base"), std::numeric_limits<std::ptrdiff_t>::max()), nullptr);
}

TEST(ClipGroup, DeletingABaseReleasesItsChain) {
  doc::Document d =
      doc_of({test::pixel_layer("Under"), test::pixel_layer("Base"), clipped("C1"), clipped("C2")});
  const Ids gone{id_of(d, "Base")};
  // Has to run before the removal: once Base is gone, nothing tells that C1 and C2 belonged to it.
  const clip_group::Before before = clip_group::Before::read(d, gone);
  EXPECT_EQ(before.orphans, (Ids{id_of(d, "C1"), id_of(d, "C2")}));
  d.remove(gone[0]);
  // No layer was moved or added, so the list is empty, and the orphans in `before` are what gets
  // released.
  clip_group::settle(d, {}, before, false);
  EXPECT_EQ(clip_flags(d), (std::vector<bool>{false, false, false}));
}

TEST(ClipGroup, DeletingAMiddleMemberKeepsTheChain) {
  doc::Document d = doc_of({test::pixel_layer("Base"), clipped("C1"), clipped("C2")});
  const Ids gone{id_of(d, "C1")};
  const clip_group::Before before = clip_group::Before::read(d, gone);
  d.remove(gone[0]);
  clip_group::settle(d, {}, before, false);
  // Base is still there, so C2 now sits directly on it and stays clipped.
  EXPECT_EQ(clip_flags(d), (std::vector<bool>{false, true}));
}

TEST(ClipGroup, MovesIntoAndOutOfChains) {
  {
    // An unclipped layer moved between a base and its clipped layer joins the chain.
    doc::Document d = doc_of({test::pixel_layer("Base"), clipped("C"), test::pixel_layer("M")});
    const LayerId m = id_of(d, "M");
    const clip_group::Before before = clip_group::Before::read(d, {m});
    // Shifting M down by one gives Base, M, C.
    d.shift(m, -1);
    clip_group::settle(d, {m}, before, false);
    EXPECT_EQ(clip_flags(d), (std::vector<bool>{false, true, true}));
  }
  {
    // A base moved together with its chain: the members stay clipped, the base takes `clip`.
    doc::Document d = doc_of({test::pixel_layer("Base"), clipped("C"), test::pixel_layer("Top")});
    const Ids moving{id_of(d, "Base"), id_of(d, "C")};
    const clip_group::Before before = clip_group::Before::read(d, moving);
    // Moving Top down two places gives Top, Base, C, the same order as lifting Base and C over it
    // together.
    d.shift(id_of(d, "Top"), -2);
    clip_group::settle(d, moving, before, false);
    EXPECT_EQ(d.layers[0].name, "Top");
    EXPECT_EQ(clip_flags(d), (std::vector<bool>{false, false, true}));
  }
  {
    // A clipped layer moved onto an unrelated unclipped layer is released.
    doc::Document d = doc_of({test::pixel_layer("Other"), test::pixel_layer("Base"), clipped("C")});
    const LayerId c = id_of(d, "C");
    const clip_group::Before before = clip_group::Before::read(d, {c});
    // C lands between Other and Base. The layer below it is no longer its base, so it must not
    // start clipping to Other.
    d.shift(c, -1);
    clip_group::settle(d, {c}, before, false);
    EXPECT_EQ(d.layers[1].name, "C");
    EXPECT_EQ(clip_flags(d), (std::vector<bool>{false, false, false}));
  }
  {
    // A new layer under a clipped layer becomes clipped whatever it asked for; a group's bottom
    // clipped child is released.
    doc::Document d = doc_of({test::pixel_layer("Base"), test::pixel_layer("New"), clipped("C"),
                              test::group_layer("G", {clipped("Inner")})});
    const LayerId fresh = id_of(d, "New");
    // An insertion has no earlier chain to compare with, so an empty Before is passed. The last
    // argument asks for an unclipped layer, but New lies between Base and C and is clipped all the
    // same.
    clip_group::settle(d, {fresh}, clip_group::Before{}, false);
    EXPECT_TRUE(d.layer(fresh)->clipped);
    EXPECT_FALSE(d.layer(id_of(d, "Inner"))->clipped);
  }
}

TEST(TopLevel, DropsDescendantsOfListedGroups) {
  doc::Document d = doc_of(
      {test::pixel_layer("A"), test::group_layer("G", {test::pixel_layer("X")}), test::pixel_layer("B")});
  Named n{d};
  // X is already covered by its group G; handling both would treat it twice.
  EXPECT_EQ(cmds::layer_multi_cmds::top_level(d.layers, {n("X"), n("G")}), (Ids{n("G")}));
  // The result follows document order, not the order of the request, and drops the repeated B and
  // the unknown id.
  EXPECT_EQ(cmds::layer_multi_cmds::top_level(d.layers, {n("B"), n("A"), n("B"), LayerId{999999}}),
            (Ids{n("A"), n("B")}));
  EXPECT_EQ(cmds::layer_multi_cmds::top_level(d.layers, {n("X"), n("B")}), (Ids{n("X"), n("B")}));
}

TEST(DeletionNeighbours, FollowThePanelRows) {
  doc::Document flat = doc_of({test::pixel_layer("A"), test::pixel_layer("B"), test::pixel_layer("C")});
  Named f{flat};
  // The rows below come first, nearest one first, and the rows above follow. For A, at the bottom,
  // only rows above remain: B, then C.
  EXPECT_EQ(layer_delete_dup::deletion_neighbours(flat.layers, f("B")), (Ids{f("A"), f("C")}));
  EXPECT_EQ(layer_delete_dup::deletion_neighbours(flat.layers, f("C")), (Ids{f("B"), f("A")}));
  EXPECT_EQ(layer_delete_dup::deletion_neighbours(flat.layers, f("A")), (Ids{f("B"), f("C")}));
  EXPECT_TRUE(layer_delete_dup::deletion_neighbours(flat.layers, LayerId{999999}).empty());

  doc::Document grouped = doc_of(
      {test::pixel_layer("Z"), test::group_layer("G", {test::pixel_layer("X"), test::pixel_layer("Y")})});
  Named g{grouped};
  // From the top the panel reads G, Y, X, Z. Below Y lie X and Z, and above it G, which gives X,
  // Z, G. The answer must be the same for a collapsed group, although its children are not shown
  // then.
  for (bool expanded : {true, false}) {
    grouped.layers[1].content.group()->expanded = expanded;
    EXPECT_EQ(layer_delete_dup::deletion_neighbours(grouped.layers, g("Y")), (Ids{g("X"), g("Z"), g("G")}))
        << expanded;
  }
}

struct SessionHelpers : ::testing::Test {
  Session session;
  void open(std::vector<doc::Layer> layers) { session.add_document(doc_of(std::move(layers)), std::nullopt); }
  const doc::Document& doc() { return session.active_doc()->document(); }
  LayerId id(std::string_view name) { return id_of(doc(), name); }
  // Writes the state directly, so a test can set up selections such as a group together with its
  // own child.
  void select(Ids ids, LayerId active) {
    DocState& s = *session.active_doc();
    s.selected = std::move(ids);
    s.active = active;
  }
};

TEST_F(SessionHelpers, DeleteSelectedPicksTheRowBelowAndKeepsALayer) {
  open({test::pixel_layer("A"), test::pixel_layer("B"), test::pixel_layer("C")});
  select({id("B"), id("C")}, id("C"));
  const auto out = layer_delete_dup::delete_selected(session);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (Value{{"deleted", 2}}));
  ASSERT_EQ(doc().layers.size(), 1u);
  // Both candidates nearest the top are deleted, so the first surviving row below, A, becomes
  // active.
  EXPECT_EQ(session.active_doc()->active, id("A"));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Delete Layers");

  select({id("A")}, id("A"));
  const auto refused = layer_delete_dup::delete_selected(session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "a document must keep at least one layer");
  EXPECT_EQ(doc().layers.size(), 1u);
}

TEST_F(SessionHelpers, DeleteSelectedCountsSelectedLayersAndReleasesOrphans) {
  open({test::pixel_layer("Under"), test::pixel_layer("Base"), clipped("C"),
        test::group_layer("G", {test::pixel_layer("X")})});
  select({id("Base"), id("G"), id("X")}, id("G"));
  const auto out = layer_delete_dup::delete_selected(session);
  ASSERT_TRUE(out);
  // Counts the selected layers, X included, although X goes away as part of G.
  EXPECT_EQ(*out, (Value{{"deleted", 3}}));
  // Under and C remain, and C is released because its base was deleted.
  EXPECT_EQ(clip_flags(doc()), (std::vector<bool>{false, false}));
  EXPECT_EQ(session.active_doc()->active, id("C"));
}

TEST_F(SessionHelpers, DuplicateSelectedPutsCopiesAboveAndSelectsThem) {
  open({test::pixel_layer("A"), test::pixel_layer("B")});
  select({id("A"), id("B")}, id("A"));
  const auto out = layer_delete_dup::duplicate_selected(session, false, "Duplicate Layers");
  ASSERT_TRUE(out);
  std::vector<std::string> names;
  for (const doc::Layer& l : doc().layers) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A copy", "B", "B copy"}));
  const Ids copies{id("A copy"), id("B copy")};
  // The ids are listed in document order, from bottom to top.
  EXPECT_EQ((*out)["layers"], (Value{copies[0].value, copies[1].value}));
  EXPECT_EQ((*out)["layer"], Value(copies[0].value));
  // A was active, so its copy becomes active.
  EXPECT_EQ(session.active_doc()->active, copies[0]);
  EXPECT_EQ(session.active_doc()->selected_layers(), copies);
  // The history has to hold the new selection as well as the state, or the two would disagree
  // after the step.
  EXPECT_EQ(session.active_doc()->history.current_selection().selected, copies);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Duplicate Layers");
}

TEST_F(SessionHelpers, DuplicatingAGroupAndItsChildCopiesTheGroupOnce) {
  open({test::group_layer("G", {test::pixel_layer("X")}), test::pixel_layer("Top")});
  select({id("G"), id("X")}, id("X"));
  const auto out = layer_delete_dup::duplicate_selected(session, true, "Duplicate Layers");
  ASSERT_TRUE(out);
  // X is copied inside G and gets no copy of its own, even though X is the active layer.
  EXPECT_EQ((*out)["layers"].size(), 1u);
  EXPECT_EQ((*out)["layer"], (*out)["layers"][0]);
  EXPECT_EQ(doc().layers[1].name, "G copy");
}

TEST_F(SessionHelpers, ReselectNormalisesAndRecordsTheSelection) {
  open({test::pixel_layer("A"), test::pixel_layer("B"), test::pixel_layer("C")});
  // The repeated A and the unknown id are dropped; A and C stay in order.
  cmds::layer_multi_cmds::reselect(session, {id("A"), LayerId{999999}, id("A"), id("C")}, id("C"));
  // A reference into the session, so the checks after the second call see the new state.
  const DocState& s = *session.active_doc();
  EXPECT_EQ(s.selected, (Ids{id("A"), id("C")}));
  EXPECT_EQ(s.active, id("C"));
  EXPECT_EQ(s.anchor, id("C"));
  EXPECT_EQ(s.history.current_selection(), (ops::LayerSelection{id("C"), {id("A"), id("C")}}));
  // An active layer outside the list becomes the whole selection.
  cmds::layer_multi_cmds::reselect(session, {id("B")}, std::nullopt);
  // No active layer was passed, so C stayed active. It is not in the list {B}, and the selection
  // must contain the active layer.
  EXPECT_EQ(s.selected, (Ids{id("C")}));

  Session empty;
  // Without a document this must simply do nothing; reaching the end of the test is the check.
  cmds::layer_multi_cmds::reselect(empty, {LayerId{1}}, LayerId{1});
}

TEST_F(SessionHelpers, MaskTargets) {
  doc::Layer background = test::pixel_layer("Background");
  background.locks.transparency = background.locks.position = true;
  doc::Layer masked = test::pixel_layer("Masked");
  masked.mask = doc::LayerMask::reveal_all();
  open({std::move(background), test::pixel_layer("A"), std::move(masked), test::pixel_layer("B")});

  select({id("Background")}, id("Background"));
  // Selected alone, even the Background with its locks is a target.
  EXPECT_EQ(cmds::layer_multi_cmds::mask_targets(session, Value::object()).value(), (Ids{id("Background")}));
  select({id("Background"), id("A"), id("Masked"), id("B")}, id("B"));
  // Among several layers the Background and the one that already has a mask are passed over.
  EXPECT_EQ(cmds::layer_multi_cmds::mask_targets(session, Value::object()).value(), (Ids{id("A"), id("B")}));
  // A `layer` key, even null, names one layer.
  EXPECT_EQ(cmds::layer_multi_cmds::mask_targets(session, Value{{"layer", nullptr}}).value(), (Ids{id("B")}));
  // Both selected layers are passed over now, so nothing is left and the call fails instead of
  // returning an empty list.
  select({id("Background"), id("Masked")}, id("Masked"));
  const auto none = cmds::layer_multi_cmds::mask_targets(session, Value::object());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "none of the selected layers can take a layer mask");

  Session empty;
  EXPECT_EQ(cmds::layer_multi_cmds::mask_targets(empty, Value::object()).error().message(), "no active layer");
  EXPECT_EQ(layer_delete_dup::delete_selected(empty).error(), EngineError::no_document());
  EXPECT_EQ(layer_delete_dup::duplicate_selected(empty, false, "Duplicate Layers").error(),
            EngineError::no_document());
}

TEST_F(SessionHelpers, DamageNotes) {
  open({test::painted_layer("A", {0, 0, 10, 10}), test::painted_layer("B", {20, 20, 30, 30})});
  // A full copy taken before the edit, since the notes compare the old document with the session's
  // current one.
  const doc::Document before = doc();
  ASSERT_TRUE(session.edit("Paint", [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
    const float blue[] = {0, 0, 1, 1};
    d.layer_mut(id_of(d, "B"))->content.raster()->fill_rect({40, 40, 42, 42}, blue);
    return {};
  }));
  // B covered (20, 20)-(30, 30) before, and the blue square takes it to (42, 42). The damage must
  // cover both states, which gives (20, 20)-(42, 42).
  step_notes::note_damage(session, before, {id("B")});
  EXPECT_EQ(session.active_doc()->damage, (Damage{true, {20, 20, 42, 42}}));
  // An empty list means no pixels changed: bounded damage with an empty rectangle.
  step_notes::note_damage(session, before, {});
  EXPECT_EQ(session.active_doc()->damage, (Damage{true, {}}));
  // For an unknown layer no bounds can be given, so the damage becomes unbounded.
  step_notes::note_damage(session, before, {LayerId{999999}});
  EXPECT_EQ(session.active_doc()->damage, (Damage{false, {}}));
  step_notes::note_insert(session, before);
  EXPECT_EQ(session.active_doc()->damage, (Damage{true, {20, 20, 42, 42}}));

  // A canvas of another size keeps what the step stored.
  doc::Document smaller = before;
  // Only the size differs from `before`, so the size alone must make the call leave the stored
  // damage as it is.
  smaller.size = {32, 32};
  session.active_doc()->damage = Damage{true, {1, 2, 3, 4}};
  step_notes::note_damage(session, smaller, {id("B")});
  EXPECT_EQ(session.active_doc()->damage, (Damage{true, {1, 2, 3, 4}}));

  LayerId inserted;
  ASSERT_TRUE(session.edit("New Layer", [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
    inserted = d.insert_above(std::nullopt, test::pixel_layer("Empty"));
    return {};
  }));
  // Starts from unbounded damage, so a change made by the note is visible.
  session.active_doc()->damage = Damage{false, {}};
  step_notes::note_inert_insert(session, inserted);
  EXPECT_EQ(session.active_doc()->damage, (Damage{true, {}}));
  session.active_doc()->damage = Damage{false, {}};
  // A has pixels, so it isn't an inert insertion, and the unbounded damage must stay.
  step_notes::note_inert_insert(session, id("A"));
  EXPECT_EQ(session.active_doc()->damage, (Damage{false, {}}));
}

}  // namespace
}  // namespace ostrel::engine
