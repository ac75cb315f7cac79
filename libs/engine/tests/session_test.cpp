/*
 * Checks the state a session keeps around its documents and the error texts it answers with.
 * `docs` is an ordered list and `active` an optional index into it, so adding, closing and moving
 * have to keep that index on the right document. Each `DocState` holds a shared document snapshot,
 * the layer selection, the history and the revisions that decide whether it is dirty.
 * `fix_selection` and `restore_target` bring the layer selection back in line with the snapshot
 * after a change. Tests often set fields directly to reach a state, then call one method and
 * compare.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using test::document_with;
using test::id_of;

// A suggestion appears only when the unknown id resembles a real command: `autoContrast` is the
// last part of `image.autoContrast`, while `x.y` is near nothing. `no_such_layer` prints the id
// with its type, `layer_unusable` the bare number followed by a reason.
TEST(EngineErrorText, EveryKind) {
  const std::pair<EngineError, std::string> cases[] = {
      {EngineError::unknown_command("x.y"), "unknown command `x.y`"},
      {EngineError::unknown_command("autoContrast"),
       "unknown command `autoContrast`; did you mean `image.autoContrast`?"},
      {EngineError::unavailable("x.y", "no document open"),
       "command `x.y` is not available right now: no document open"},
      {EngineError::invalid_params("x.y", "bad"), "invalid parameters for `x.y`: bad"},
      {EngineError::no_document(), "no active document"},
      {EngineError::no_such_layer(doc::LayerId{7}), "no such layer LayerId(7)"},
      {EngineError::layer_unusable(7, "the document has no layers"),
       "no such layer 7; the document has no layers"},
      {EngineError::failed("it broke"), "it broke"},
      {EngineError::cancelled(), "cancelled"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(SessionDocuments, AddGivesDuplicateIdsAFreshOneAndAppliesHistoryPreferences) {
  Session session;
  // Preferences are applied to a document as it is added, so they have to be set first. A history
  // of 0 states is raised to 1, and 3 MB becomes 3 * 1,048,576 = 3,145,728 bytes.
  session.prefs.prefs.performance.history_states = 0;
  session.prefs.prefs.performance.memory_usage_mb = 3;
  doc::Document first = document_with({"A"});
  // The copy carries the same id. The document already in the session keeps it and the newcomer
  // gets another, so that an id names one open document.
  doc::Document second = first;
  // Read now, because `first` is moved from below.
  const std::uint64_t id = first.id;
  EXPECT_EQ(session.add_document(std::move(first), std::nullopt), 0u);
  EXPECT_EQ(session.add_document(std::move(second), std::nullopt), 1u);
  EXPECT_EQ(session.docs[0].document().id, id);
  EXPECT_NE(session.docs[1].document().id, id);
  EXPECT_EQ(session.active, 1u);
  EXPECT_EQ(session.docs[1].history.max_states(), 1u);
  EXPECT_EQ(session.docs[1].history.memory_budget(), 3u * 1'048'576u);

  // Unlike the number of states, a memory budget of 0 is not raised.
  session.prefs.prefs.performance.memory_usage_mb = 0;
  session.add_document(document_with({}), std::nullopt);
  EXPECT_EQ(session.docs[2].history.memory_budget(), 0u);
}

TEST(SessionDocuments, NewStateSelectsTheTopLayer) {
  // Layers are given bottom first, so the last name is the top layer.
  const doc::Document d = document_with({"Bottom", "Top"});
  const DocState state(d, std::nullopt);
  EXPECT_EQ(state.active, id_of(d, "Top"));
  EXPECT_EQ(state.anchor, state.active);
  EXPECT_EQ(state.selected, std::vector{id_of(d, "Top")});
  // Opening counts as the first history entry, yet the document starts out clean.
  EXPECT_EQ(state.history.entries(), std::vector<std::string>{"Open"});
  EXPECT_FALSE(state.dirty());

  // Without layers there is nothing to select, and `active` stays empty instead of holding an
  // invalid id.
  const DocState empty(document_with({}), std::nullopt);
  EXPECT_FALSE(empty.active);
  EXPECT_TRUE(empty.selected.empty());
}

TEST(SessionDocuments, SetActiveSwapsToTheMaskColoursWithTheMaskTarget) {
  Session session;
  session.add_document(document_with({"A"}), std::nullopt);
  session.add_document(document_with({"B"}), std::nullopt);
  // Set directly, so the colours do not follow yet; `set_active` is what brings them in line with
  // the target.
  session.docs[1].view.target.kind = channel_view::ChannelTargetKind::LayerMask;
  // With two documents the valid indexes are 0 and 1; a refused index leaves `active` as it was.
  EXPECT_FALSE(session.set_active(2));
  EXPECT_EQ(session.active, 1u);

  // Document 1 is already the active one, and the call still has to switch the colours.
  ASSERT_TRUE(session.set_active(1));
  EXPECT_TRUE(session.tools.mask_colors_active);
  EXPECT_EQ(session.tools.foreground, (Rgba{1, 1, 1, 1}));
  // The pairs are exchanged, not overwritten: the normal black foreground waits in
  // `mask_foreground` until a document without the mask target becomes active.
  EXPECT_EQ(session.tools.mask_foreground, (Rgba{0, 0, 0, 1}));
  ASSERT_TRUE(session.set_active(0));
  EXPECT_FALSE(session.tools.mask_colors_active);
  EXPECT_EQ(session.tools.foreground, (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(session.tools.background, (Rgba{1, 1, 1, 1}));
}

// Three documents A, B, C with `active` the active one.
void three_documents(Session& session, std::size_t active) {
  for (const char* name : {"A", "B", "C"}) {
    doc::Document d = document_with({});
    d.name = name;
    session.add_document(std::move(d), std::nullopt);
  }
  // Adding makes each new document active in turn, so the wanted index is set only after the loop.
  session.active = active;
}

// An index alone does not show which document it points at after a close or move, so tests compare
// the name as well.
std::string active_name(const Session& session) {
  return session.active_doc() ? session.active_doc()->document().name.str() : std::string("none");
}

TEST(SessionDocuments, CloseRepairsTheActiveIndex) {
  struct Case {
    std::size_t active, closed;
    std::optional<std::size_t> after;
    std::string name;
  };
  const Case cases[] = {
      {2, 2, 1, "B"},  // the last one closed: the new last one
      {2, 0, 1, "C"},  // a lower one closed: the same document
      {0, 0, 0, "B"},  // the active one closed: the one that took its place
      {0, 2, 0, "A"},
  };
  for (const Case& c : cases) {
    Session session;
    three_documents(session, c.active);
    // Read before the close, which takes the state out of `docs` and shifts the later ones down.
    const std::string closed_name = session.docs[c.closed].document().name;
    std::optional<DocState> closed = session.close(c.closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->document().name, closed_name);
    EXPECT_EQ(session.active, c.after) << c.active << " " << c.closed;
    EXPECT_EQ(active_name(session), c.name);
  }
  Session session;
  three_documents(session, 0);
  // Past the end: nothing is closed and nothing returned, so all three documents are still there
  // for the next step.
  EXPECT_FALSE(session.close(3));
  session.active.reset();
  session.close(1);
  // Two documents remain, so the last valid index is 1, and the closed index 1 needs no lowering.
  EXPECT_EQ(session.active, 1u);  // none before: the index that was closed, capped

  Session one;
  one.add_document(document_with({}), std::nullopt);
  one.close(0);
  // Closing the last document must leave no index behind, since `active_doc` would have nothing to
  // point at.
  EXPECT_FALSE(one.active);
  EXPECT_EQ(one.active_doc(), nullptr);
}

TEST(SessionDocuments, CloseEmptiesTheSelectionCachesOfItsDocument) {
  Session session;
  three_documents(session, 0);
  // The caches name their document by id, not by index, because indexes shift when a document
  // closes. Only the cache of the closed document is emptied.
  session.subject_cache.document = session.docs[0].document().id;
  session.object_finder_cache.document = session.docs[1].document().id;
  session.close(0);
  EXPECT_FALSE(session.subject_cache.document);
  EXPECT_TRUE(session.object_finder_cache.document);
}

TEST(SessionDocuments, MoveKeepsTheActiveDocument) {
  Session session;
  three_documents(session, 0);
  // A target past the end is capped at the last place, and the place reached is returned: A, B, C
  // becomes B, C, A with A at 2.
  EXPECT_EQ(session.move_document(0, 99), 2u);
  EXPECT_EQ(session.docs[2].document().name, "A");
  EXPECT_EQ(active_name(session), "A");
  EXPECT_EQ(session.active, 2u);
  // B, C, A becomes B, A, C; the active index follows A from 2 to 1.
  EXPECT_EQ(session.move_document(2, 1), 1u);
  EXPECT_EQ(session.docs[1].document().name, "A");
  EXPECT_EQ(session.active, 1u);
  // Only the target is capped; a source index that does not exist is refused.
  EXPECT_FALSE(session.move_document(3, 0));

  // Without an active document, a move must not make one active.
  session.active.reset();
  session.move_document(0, 1);
  EXPECT_FALSE(session.active);
}

TEST(SessionDocuments, SelectLayerNeverMakesADocumentDirty) {
  Session session;
  session.add_document(document_with({"A", "B"}), std::nullopt);
  DocState& state = session.docs[0];
  const doc::LayerId a = id_of(state.document(), "A");
  ASSERT_TRUE(session.select_layer(a));
  EXPECT_EQ(state.active, a);
  EXPECT_EQ(state.anchor, a);
  EXPECT_EQ(state.selected, std::vector{a});
  // Selecting a layer counts as a revision. The document was clean, so its saved revision has to
  // move along, or a mere click would ask the user to save.
  EXPECT_EQ(state.revision, 2u);
  EXPECT_FALSE(state.dirty());
  EXPECT_EQ(state.damage, (Damage{true, {}}));

  // The saved revision stays behind, which makes the document dirty. The next selection raises the
  // revision to 6 and must not hide the unsaved change.
  state.revision = 5;  // dirty
  ASSERT_TRUE(session.select_layer(id_of(state.document(), "B")));
  EXPECT_EQ(state.revision, 6u);
  EXPECT_TRUE(state.dirty());

  EXPECT_EQ(session.select_layer(doc::LayerId{999'999'999}),
            std::unexpected(EngineError::no_such_layer(doc::LayerId{999'999'999})));
  // With no document at all, the answer is the missing document, not the missing layer.
  Session empty;
  EXPECT_EQ(empty.select_layer(a), std::unexpected(EngineError::no_document()));
}

TEST(SessionDocuments, SavedToNamesTheDocumentAfterTheFile) {
  // Both `/` and `\` separate on every platform, and a separator at the end is skipped, so `out\`
  // gives `out` and not an empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/dir/photo.ostrel", "photo.ostrel"},
      {"C:\\Users\\me\\photo.ostrel", "photo.ostrel"},
      {"photo.ostrel", "photo.ostrel"},
      {"/tmp/dir/bundle/", "bundle"},  // a folder bundle
      {"out\\", "out"},
  };
  for (const auto& [path, name] : cases) {
    DocState state(document_with({"A"}), std::nullopt);
    // Holds on to the snapshot from before the save. Others may share it, so the new name has to
    // go into a new document.
    const ops::DocumentRef before = state.doc;
    state.revision = 4;
    state.saved_to(path);
    EXPECT_EQ(state.document().name, name);
    EXPECT_EQ(before->name, "Untitled");  // the snapshot is never changed in place
    EXPECT_EQ(state.path, std::filesystem::path(path));
    // Taking over the current revision is what makes the document clean again.
    EXPECT_EQ(state.saved_revision, 4u);
    // The new name is not an undoable step: the history still holds the opening entry alone.
    EXPECT_EQ(state.history.entries().size(), 1u);
  }
}

TEST(SessionDocuments, SelectedLayersComeInTreeOrder) {
  doc::Document d = document_with({"A"});
  d.layers.push_back(test::group_layer("G", {test::pixel_layer("C1"), test::pixel_layer("C2")}));
  d.layers.push_back(test::pixel_layer("B"));
  DocState state(d, std::nullopt);
  const doc::LayerId a = id_of(d, "A"), c2 = id_of(d, "C2"), b = id_of(d, "B");
  state.active = c2;
  // Given out of order and with an id no layer has. The result follows the tree from the bottom,
  // A, C2, B, and drops the unknown id.
  state.selected = {b, doc::LayerId{999'999'999}, a, c2};
  EXPECT_EQ(state.selected_layers(), (std::vector{a, c2, b}));
  // The active layer is not in the selection, so the active layer wins and B is ignored.
  state.selected = {b};
  EXPECT_EQ(state.selected_layers(), std::vector{c2});
  // With no active layer the answer is empty, even though `selected` still names B.
  state.active.reset();
  EXPECT_TRUE(state.selected_layers().empty());
}

TEST(ToolStateCmyk, KeepsTheEightNewestOncePerColour) {
  ToolState tools;
  // Nine colours, 0 to 8, for eight places: the oldest, 0, drops out and 1 comes to the front.
  for (int i = 0; i < 9; ++i) tools.remember_cmyk({float(i), 0, 0}, {float(i), 0, 0, 0});
  ASSERT_EQ(tools.cmyk_memory.size(), 8u);
  EXPECT_EQ(tools.cmyk_memory.front().rgb[0], 1.0f);
  // Colour 3 is already known. Its old entry goes and the new CMYK values join at the back, so the
  // count stays at eight and no other colour is lost.
  tools.remember_cmyk({3, 0, 0}, {0, 0, 0, 1});
  ASSERT_EQ(tools.cmyk_memory.size(), 8u);
  EXPECT_EQ(tools.cmyk_memory.back(), (CmykMemory{{3, 0, 0}, {0, 0, 0, 1}}));
  EXPECT_EQ(std::count_if(tools.cmyk_memory.begin(), tools.cmyk_memory.end(),
                          [](const CmykMemory& m) { return m.rgb[0] == 3.0f; }),
            1);
}

TEST(SessionDefaults, NewSessionState) {
  Session session;
  EXPECT_TRUE(session.docs.empty());
  EXPECT_FALSE(session.active);
  EXPECT_EQ(session.tools.foreground, (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(session.tools.background, (Rgba{1, 1, 1, 1}));
  // The mask colours start as the reverse of the normal pair, which is what the exchange in
  // `set_active` relies on to paint white on a mask first.
  EXPECT_EQ(session.tools.mask_foreground, (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(session.tools.mask_background, (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(session.quick_mask_options.color, (color::Color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1}));
  EXPECT_EQ(session.quick_mask_options.opacity, 0.5f);
  EXPECT_FALSE(session.slice_options.locked);
  EXPECT_EQ(session.prefs.prefs.performance.history_states, 50u);
  EXPECT_EQ(session.jobs.next_id, 0u);
  EXPECT_EQ(session.prefs_revision, 0u);
}

// The layer selection and the Channels view after a change of the document.
TEST(SelectionRepair, FixSelectionKeepsExistingIdsOnce) {
  doc::Document d = document_with({"A", "B", "C"});
  DocState state(d, std::nullopt);
  const doc::LayerId a = id_of(d, "A"), b = id_of(d, "B"), c = id_of(d, "C");
  state.active = c;
  state.anchor = b;
  state.selected = {c, b, c, a};
  // The snapshot is shared, so the removal is made on a copy that then replaces it;
  // `fix_selection` looks at the document in `state.doc` and has to run after that.
  auto copy = std::make_shared<doc::Document>(d);
  copy->remove(b);
  state.doc = copy;
  fix_selection(state);
  // From C, B, C, A the missing B and the second C go; the rest keep the order in which they were
  // selected.
  EXPECT_EQ(state.selected, (std::vector{c, a}));
  EXPECT_EQ(state.anchor, c);  // its layer went: the active layer

  // The active layer must be part of the selection. When it is not, the selection shrinks to the
  // active layer alone.
  state.selected = {a};  // active not among them
  fix_selection(state);
  EXPECT_EQ(state.selected, std::vector{c});

  state.active.reset();
  state.anchor = a;
  fix_selection(state);
  EXPECT_TRUE(state.selected.empty());
  EXPECT_EQ(state.anchor, a);  // left alone without an active layer
}

TEST(SelectionRepair, RestoreTarget) {
  doc::Document d = document_with({"A", "B"});
  const doc::LayerId a = id_of(d, "A"), b = id_of(d, "B");
  DocState state(d, std::nullopt);

  // A target is the active layer and then the selected ones; their order is kept as recorded, not
  // sorted by the tree.
  restore_target(state, {a, {b, a}});
  EXPECT_EQ(state.active, a);
  EXPECT_EQ(state.selected, (std::vector{b, a}));

  // A target recorded without an active layer is restored as such: everything is cleared and no
  // layer is chosen instead.
  restore_target(state, {std::nullopt, {}});
  EXPECT_FALSE(state.active);
  EXPECT_FALSE(state.anchor);
  EXPECT_TRUE(state.selected.empty());

  // A recorded layer that no longer exists: the top layer when the current one is gone too.
  restore_target(state, {doc::LayerId{999'999'999}, {}});
  EXPECT_EQ(state.active, b);
  EXPECT_EQ(state.selected, std::vector{b});
  // The current layer still exists, so it is kept when the recorded one cannot be found; the top
  // layer, B, is only the last resort.
  state.active = a;
  restore_target(state, {doc::LayerId{999'999'999}, {}});
  EXPECT_EQ(state.active, a);
}

TEST(ActiveLayer, Reasons) {
  Session session;
  EXPECT_EQ(active_layer_of(session), std::unexpected(std::string("no document open")));
  session.add_document(document_with({}), std::nullopt);
  EXPECT_EQ(active_layer_of(session), std::unexpected(std::string("no active layer")));
  session.add_document(document_with({"A"}), std::nullopt);
  EXPECT_EQ(active_layer_of(session), session.docs[1].active.value());
  // An id that no longer names a layer counts as no active layer, so callers never receive an id
  // they cannot look up.
  session.docs[1].active = doc::LayerId{999'999'999};
  EXPECT_EQ(active_layer_of(session), std::unexpected(std::string("no active layer")));
}

}  // namespace
}  // namespace ostrel::engine
