/*
 * Checks the bookkeeping a session does once a command has finished: the fade source, the mask
 * view, the journal, the recording of layer selections and the upkeep of the preset store. Small
 * test commands are registered at start-up and run through Session::execute, so an entry takes the
 * same path as one from a real command. Where only the bookkeeping matters, a test calls
 * after_command itself with the id of a command that never ran. The preset store tests use a bare
 * session and a store that counts its calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/brush/presets.hpp"
#include "ostrel/engine/preset_store.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::id_of;

Value parse(std::string_view text) {
  return *base::json::parse(text);
}

// Paints the active layer's pixels, or its mask with {"onMask": true}.
EngineResult<Value> paint_layer(Session& session, const Value& params) {
  // Some tests pass null params, so the type is checked before the key is looked up.
  const bool on_mask = params.is_object() && params.value("onMask", false);
  return session.edit(
      "Fadeable", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<Value> {
        // The pointer can be followed without a check because the command is registered with
        // has_layer.
        doc::Layer& layer = *document.layer_mut(*active);
        const float white[4] = {1, 1, 1, 1};
        const float grey[1] = {0.5f};
        // The mask has one channel and the layer's pixels have four, so each takes a fill of its
        // own length.
        if (on_mask) {
          layer.mask->surface.fill_rect({0, 0, 4, 4}, grey);
        } else {
          layer.content.raster()->fill_rect({0, 0, 4, 4}, white);
        }
        return Value();
      });
}

EngineResult<Value> nothing(Session&, const Value&) {
  return Value();
}

EngineResult<Value> three_inner(Session& session, const Value&) {
  // Runs commands from inside a command, which lets TheJournal check that only the outer one is
  // entered.
  for (int i = 0; i < 3; ++i) {
    if (auto r = session.execute("test.after.plain", Value{{"i", i}}); !r) return fail(r.error());
  }
  return Value();
}

// Moves the active layer's pixels by {"dx": int}, or deletes it with {"delete": true}.
EngineResult<Value> move_layer(Session& session, const Value& params) {
  return session.edit(
      "Move", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<Value> {
        // Unlike paint_layer this needs an object as params, and "dx" must be present unless the
        // layer is deleted.
        if (params.value("delete", false)) {
          document.remove(*active);
          return Value();
        }
        raster::Surface& s = *document.layer_mut(*active)->content.raster();
        const std::int32_t dx = params.at("dx").get<std::int32_t>();
        // The surface is replaced by a shifted copy, and the rectangle is wide enough for the
        // small shifts used here.
        s = s.translated(dx, 0, {-1000, -1000, 1000, 1000});
        return Value();
      });
}

EngineResult<Value> close_active(Session& session, const Value&) {
  session.close(*session.active);
  return Value();
}

// Initialising this constant registers the commands before any test body runs. The keep rule marks
// test.after.kept as an entry that outlasts the journal's limits. The last bool of a spec is false
// only for the query, the one command here that leaves no journal entry.
const bool registered = [] {
  installer().keep_in_journal([](std::string_view id, const Value&) { return id == "test.after.kept"; });
  commands::testing::register_specs({
      {"test.after.kept", "Kept", {}, "{…}", commands::always, nothing, std::nullopt, true},
      {"test.after.close", "Close", {}, "{…}", commands::has_doc, close_active, std::nullopt, true},
      {"filter.test.fade", "Fadeable", {}, "{…}", commands::has_layer, paint_layer, std::nullopt, true,
       CommandFlag::FadeSource | CommandFlag::Routed},
      {"test.after.plain", "Plain", {}, "{…}", commands::always, nothing, std::nullopt, true},
      {"test.after.query", "Query", {}, "{…}", commands::always, nothing, std::nullopt, false},
      {"test.after.outer", "Outer", {}, "{…}", commands::always, three_inner, std::nullopt, true},
      {"test.after.move", "Move", {}, "{…}", commands::has_layer, move_layer, std::nullopt, true},
  });
  return true;
}();

class AfterCommandTest : public ::testing::Test {
 protected:
  // "Layer" is added last, so it lies on top, and the tests rely on it being the active layer. It
  // has a mask because the fade and mask view tests need one.
  void SetUp() override {
    doc::Document d = test::document_with({"Other"});
    d.layers.push_back(test::painted_layer("Layer", {10, 10, 20, 20}));
    d.layers.back().mask = doc::LayerMask::reveal_all();
    session.add_document(std::move(d), std::nullopt);
  }
  DocState& state() { return *session.active_doc(); }
  doc::LayerId layer(std::string_view name) { return id_of(state().document(), name); }

  Session session;
};

TEST_F(AfterCommandTest, FadeSourceNamesTheStep) {
  ASSERT_TRUE(session.execute("filter.test.fade", Value()));
  ASSERT_TRUE(session.edit_state.fade);
  // Edits number the document's revisions: this first one gives 2, the mask fill below gives 3 and
  // the move after it gives 4.
  EXPECT_EQ(*session.edit_state.fade,
            (FadeSource{"Fadeable", state().document().id, 2, layer("Layer"), false}));

  ASSERT_TRUE(session.execute("filter.test.fade", parse(R"({"onMask":true})")));
  EXPECT_EQ(*session.edit_state.fade,
            (FadeSource{"Fadeable", state().document().id, 3, layer("Layer"), true}));

  // A later fadeable command replaces it; other commands leave it.
  ASSERT_TRUE(session.execute("test.after.move", Value{{"dx", 1}}));
  // The command itself is not run. Its id marks it as fadeable, and the label and revision are
  // taken from the newest undo state, which is the move.
  session.after_command("image.autoTone", Value(), true, session.journal.size());
  EXPECT_EQ(session.edit_state.fade->label, "Move");
  EXPECT_EQ(session.edit_state.fade->revision, 4u);
  EXPECT_FALSE(session.edit_state.fade->mask);
  ASSERT_TRUE(session.execute("test.after.plain", Value()));
  // The plain command made no edit and is not fadeable, so the source still names revision 4.
  EXPECT_EQ(session.edit_state.fade->revision, 4u);

  // Without an active layer the previous source stays.
  state().active.reset();
  // The label is changed by hand so that a source built afresh would be noticed.
  session.edit_state.fade->label = "kept";
  session.after_command("filter.blur.gaussianBlur", Value(), true, session.journal.size());
  EXPECT_EQ(session.edit_state.fade->label, "kept");

  // Without an undo state the label is the command id.
  Session fresh;
  fresh.add_document(test::document_with({"A"}), std::nullopt);
  fresh.after_command("paint.stroke", Value(), false, 0);
  EXPECT_EQ(fresh.edit_state.fade->label, "paint.stroke");
}

TEST_F(AfterCommandTest, TheMaskViewGoesWhenItCannotShow) {
  // The view shows the mask of the active layer, so it may stay.
  state().view.mask_view = channel_view::LayerMaskView{layer("Layer"), true};
  session.after_command("test.after.query", Value(), false, 0);
  EXPECT_TRUE(state().view.mask_view);
  ASSERT_TRUE(session.select_layer(layer("Other")));  // repairs the view itself
  // The view is set again after the selection, since select_layer has already dealt with the old
  // one. It now names a layer that is not active, and after_command has to remove it.
  state().view.mask_view = channel_view::LayerMaskView{layer("Layer"), true};
  session.after_command("test.after.query", Value(), false, 0);
  EXPECT_FALSE(state().view.mask_view);
}

TEST_F(AfterCommandTest, TheJournal) {
  ASSERT_TRUE(session.execute("test.after.outer", Value()));
  // Three commands ran inside the outer one and none of them has an entry. Replaying the journal
  // would otherwise run them twice.
  ASSERT_EQ(session.journal.size(), 1u);
  EXPECT_EQ(session.journal[0].id, "test.after.outer");

  ASSERT_TRUE(session.execute("test.after.query", Value()));
  EXPECT_EQ(session.journal.size(), 1u);

  ASSERT_TRUE(session.execute("test.after.plain", parse(R"({"coalesce":"k","x":1})")));
  EXPECT_EQ(session.journal.back().params.get(),
            parse(R"({"coalesce":"k","x":1})"));  // as the caller gave them
}

// The bytes the window of newest entries holds: all but those a keep rule holds on to.
std::size_t window_bytes(const Session& session) {
  std::size_t sum = 0;
  for (const JournalEntry& e : session.journal) sum += e.id == "test.after.kept" ? 0 : e.bytes;
  return sum;
}

bool journal_has(const Session& session, std::string_view id) {
  return std::ranges::any_of(session.journal, [&](const JournalEntry& e) { return e.id == id; });
}

TEST_F(AfterCommandTest, TheJournalIsBoundedByEntriesAndBytes) {
  // This entry is the oldest of all and would be the first to go if no rule kept it.
  ASSERT_TRUE(session.execute("test.after.kept", Value{{"n", 1}}));
  for (int i = 0; i < 3 * static_cast<int>(JOURNAL_ENTRIES); ++i)
    ASSERT_TRUE(session.execute("test.after.plain", Value{{"i", i}}));
  // The window holds JOURNAL_ENTRIES of the plain entries, and the kept one comes on top of that.
  ASSERT_EQ(session.journal.size(), JOURNAL_ENTRIES + 1);
  EXPECT_EQ(session.journal.back().params.get(), (Value{{"i", 3 * JOURNAL_ENTRIES - 1}}));
  // The newest entry a family reads back stays however old it is.
  EXPECT_EQ(session.journal.front().id, "test.after.kept");

  // Long params: the newest entries that fit the bytes, and the newest one even when it alone passes.
  const std::string text(JOURNAL_BYTES / 3, 't');
  // Five texts of a third of the limit pass it by far, so old entries must go, yet at least two
  // have to remain.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(session.execute("test.after.plain", Value{{"text", text}}));
  EXPECT_LE(window_bytes(session), JOURNAL_BYTES);
  EXPECT_GE(window_bytes(session), 2 * text.size());
  ASSERT_TRUE(session.execute("test.after.plain", Value{{"text", std::string(2 * JOURNAL_BYTES, 'u')}}));
  // The newest entry alone is over the limit and pushes out the rest of the window, which leaves
  // it and the kept one.
  ASSERT_EQ(session.journal.size(), 2u);
  EXPECT_EQ(session.journal.back().params.get().at("text").get_ref<const std::string&>().size(),
            2 * JOURNAL_BYTES);
  EXPECT_TRUE(journal_has(session, "test.after.kept"));

  // A recording takes every entry from where it began: nothing goes while it lasts.
  session.actions.recording = ActionRecording{};
  for (int i = 0; i < 2 * static_cast<int>(JOURNAL_ENTRIES); ++i)
    ASSERT_TRUE(session.execute("test.after.plain", Value{{"i", i}}));
  // The two entries from before the recording are still there, along with everything run since.
  EXPECT_EQ(session.journal.size(), 2 * JOURNAL_ENTRIES + 2);
  session.actions.recording.reset();
  // Ending the recording does not shorten the journal by itself; the next command does, and brings
  // it back to the window and the kept entry.
  ASSERT_TRUE(session.execute("test.after.plain", Value()));
  EXPECT_EQ(session.journal.size(), JOURNAL_ENTRIES + 1);
}

TEST_F(AfterCommandTest, ClosingADocumentDropsItsJournalEntries) {
  ASSERT_TRUE(session.execute("test.after.kept", Value()));
  ASSERT_TRUE(session.execute("test.after.plain", Value{{"on", "first"}}));
  session.add_document(test::document_with({"B"}), std::nullopt);
  ASSERT_TRUE(session.execute("test.after.plain", Value{{"on", "second"}}));
  // The first document becomes active again, so its entries stand on both sides of the one from
  // the second.
  session.set_active(0);
  ASSERT_TRUE(session.execute("test.after.plain", Value{{"on", "first"}}));
  ASSERT_EQ(session.journal.size(), 4u);

  // Closed by a command: its entries go once the command has ended, the command's own entry stays.
  ASSERT_TRUE(session.execute("test.after.close", Value()));
  // Both "first" entries are gone. The two nulls are the params of the kept command and of the
  // close itself.
  std::vector<std::string> left;
  for (const JournalEntry& e : session.journal) left.push_back(e.params.get().dump());
  EXPECT_EQ(left, (std::vector<std::string>{"null", R"({"on":"second"})", "null"}));
  EXPECT_EQ(session.journal.front().id, "test.after.kept");  // a keep rule's entry outlives its document

  // Closed by the session itself, as a server does.
  ASSERT_TRUE(session.execute("test.after.plain", Value{{"on", "second"}}));
  // The second document moved to index 0 when the first was closed.
  session.close(0);
  ASSERT_EQ(session.journal.size(), 2u);  // the close above ran on the document just closed
  EXPECT_EQ(session.journal[0].id, "test.after.kept");
  EXPECT_EQ(session.journal[1].params.get(), (Value{{"on", "second"}}));  // the newest stays, whatever it was

  // New and close over and over leaves no more than the window.
  for (int i = 0; i < 1000; ++i) {
    session.add_document(test::document_with({"C"}), std::nullopt);
    ASSERT_TRUE(session.execute("test.after.plain", Value{{"i", i}}));
    ASSERT_TRUE(session.execute("test.after.close", Value()));
  }
  EXPECT_LE(session.journal.size(), JOURNAL_ENTRIES + 1);
  // This covers the "second" entry too, which stayed above only for being the newest and had lost
  // its document.
  EXPECT_FALSE(journal_has(session, "test.after.plain"));
}

TEST_F(AfterCommandTest, RecordedLayerSelectionNamesTheLayer) {
  doc::Document d = state().document();
  d.layers.push_back(test::pixel_layer("Other"));
  // The document is held as a shared constant, so a changed copy takes its place as a whole.
  state().doc = std::make_shared<const doc::Document>(std::move(d));
  // There are now two layers named "Other", at the bottom and at the top, with "Layer" between
  // them.
  const std::uint64_t top = state().document().layers.back().id.value;
  const std::uint64_t bottom = state().document().layers.front().id.value;
  const std::uint64_t unique = layer("Layer").value;

  // As the bookkeeping sees a finished "layer.select" with the caller's params.
  const auto selected = [&](const Value& params) {
    // With true the call adds an entry, whose params are then read back as they were stored.
    session.after_command("layer.select", params, true, session.journal.size());
    return session.journal.back().params.get();
  };
  EXPECT_EQ(selected(Value{{"layer", unique}}), (Value{{"layer", unique}}));  // not recording
  session.actions.recording = ActionRecording{};
  // While recording, the id gives way to the layer's name and other params stay. A name that
  // occurs once needs no "occurrence".
  EXPECT_EQ(selected(Value{{"layer", unique}, {"x", 1}}), parse(R"({"name":"Layer","x":1})"));
  EXPECT_EQ(selected(Value{{"layer", bottom}}), parse(R"({"name":"Other","occurrence":0})"));
  // Occurrences count from the bottom, starting at 0, so the upper "Other" is 1.
  EXPECT_EQ(selected(Value{{"layer", top}}), parse(R"({"name":"Other","occurrence":1})"));
  // An id that matches no layer has no name to give, so the params stay as they came.
  EXPECT_EQ(selected(Value{{"layer", 999'999'999}}), (Value{{"layer", 999'999'999}}));
}

// A store that keeps nothing but counts and keys. It has no synced generation until the first
// sync, which is what makes a session sync a newly attached store. Each inline tile is linked
// under the same KEY, and a tile loads unless its key is BROKEN.
class CountingStore : public PresetStore {
 public:
  std::optional<std::uint64_t> synced_generation() const override { return synced; }
  void sync(std::vector<brush::BrushPreset>&, std::uint64_t generation) override {
    synced = generation;
    ++syncs;
  }
  std::optional<brush::StoredTile> link_stored_tip(const brush::GrayTile& tile) override {
    return brush::StoredTile{KEY, tile.width(), tile.height(), tile.preview(brush::PREVIEW_SIZE), std::nullopt};
  }
  void sync_actions(const ActionState&, std::uint64_t) override { ++action_syncs; }
  std::expected<brush::GrayTile, std::string> load_tile(const brush::StoredTile& tile) override {
    // The key is noted before the failure is decided, so failed loads count as well.
    loaded.push_back(tile.key);
    if (tile.key == BROKEN) return std::unexpected("brush tip broken cannot be read");
    return brush::GrayTile(2, 1, {1, 2});
  }

  static constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
  static constexpr const char* BROKEN = "ffffffffffffffffffffffffffffffff";
  std::optional<std::uint64_t> synced;
  int syncs = 0;
  int action_syncs = 0;
  std::vector<std::string> loaded;
};

// The tile starts without loaded pixels. Its size of 2 by 1 matches what load_tile returns.
brush::StoredTile stored_tile(std::string key) {
  return brush::StoredTile{std::move(key), 2, 1, brush::GrayTile(1, 1, {0}), std::nullopt};
}

TEST(PresetStoreSync, SyncsOnGenerationChangesAndLinksInlineTiles) {
  Session session;
  EXPECT_EQ(session.tools.brush_presets(), brush::presets::builtin());  // a session starts with the built-in set
  session.sync_preset_store();  // no store: nothing
  auto store = std::make_unique<CountingStore>();
  // Taken before the move: the session then owns the store, but the object stays where it is, so
  // the reference remains good.
  CountingStore& s = *store;
  session.preset_store = std::move(store);
  // Two inline tiles are placed in the brush while its tip stays round, so linking has to find
  // both and leave the tip alone.
  session.tools.brush.texture.pattern = brush::GrayTile(2, 2, {1, 2, 3, 4});
  session.tools.brush.dualBrush.tip = brush::GrayTile(1, 1, {7});
  session.sync_preset_store();
  EXPECT_EQ(s.syncs, 1);
  EXPECT_EQ(s.action_syncs, 1);
  EXPECT_TRUE(std::holds_alternative<brush::RoundTip>(session.tools.brush.tip));
  EXPECT_EQ(std::get<brush::StoredTile>(session.tools.brush.texture.pattern).width, 2u);
  EXPECT_EQ(std::get<brush::StoredTile>(session.tools.brush.dualBrush.tip).key, CountingStore::KEY);
  // Two tiles were linked, but the brush counts as changed once.
  EXPECT_EQ(session.tools.brush_generation, 1u);

  session.sync_preset_store();
  // The presets are synced only when their generation differs from the store's, whereas the
  // actions are handed over on each call.
  EXPECT_EQ(s.syncs, 1);
  EXPECT_EQ(s.action_syncs, 2);
  session.tools.presets_generation = 5;
  session.sync_preset_store();
  EXPECT_EQ(s.syncs, 2);
  EXPECT_EQ(s.synced, 5u);
  EXPECT_EQ(session.tools.brush_generation, 1u);  // nothing left to link
}

TEST(PresetStoreSync, LoadBrushTips) {
  Session session;
  brush::BrushSettings b;
  b.tip = stored_tile(CountingStore::KEY);
  EXPECT_EQ(session.load_brush_tips(b),
            std::unexpected(std::string(
                "brush tip 0123456789abcdef0123456789abcdef is not available: no preset store is attached")));
  auto store = std::make_unique<CountingStore>();
  CountingStore& s = *store;
  session.preset_store = std::move(store);
  // The first tip can be read and the second cannot, which shows that a failure does not undo what
  // was loaded before it.
  b.dualBrush.tip = stored_tile(CountingStore::BROKEN);
  EXPECT_EQ(session.load_brush_tips(b), std::unexpected(std::string("brush tip broken cannot be read")));
  EXPECT_EQ(std::get<brush::StoredTile>(b.tip).resolved, brush::GrayTile(2, 1, {1, 2}));  // loaded before the failure
  b.dualBrush.tip = brush::RoundTip{};
  b.texture.pattern = stored_tile(CountingStore::KEY);
  EXPECT_TRUE(session.load_brush_tips(b));
  EXPECT_TRUE(std::get<brush::StoredTile>(b.texture.pattern).resolved);
  // One load for the first tip, one for the broken tip and one for the pattern. The first tip was
  // not loaded again, since it already had its pixels.
  EXPECT_EQ(s.loaded.size(), 3u);
}

TEST(PresetStoreSync, TipKeysFromClientsNeverReachTheStoreUnlessTheyAreStoreIds) {
  Session session;
  auto store = std::make_unique<CountingStore>();
  CountingStore& s = *store;
  session.preset_store = std::move(store);
  // A store id looks like KEY: 32 hexadecimal digits in lower case with nothing after them. The
  // same digits in capitals or with an extension are refused, just like paths.
  for (const char* key : {"../../../etc/passwd", "0123456789ABCDEF0123456789ABCDEF", "", "a/b",
                          "0123456789abcdef0123456789abcdef.png", "\x01"}) {
    brush::BrushSettings b;
    b.texture.pattern = stored_tile(key);
    auto r = session.load_brush_tips(b);
    ASSERT_FALSE(r) << key;
    EXPECT_NE(r.error().find("is not a tile id of the preset store"), std::string::npos) << r.error();
  }
  // The store noted no key at all, so the refusal comes from the session before it asks the store.
  EXPECT_TRUE(s.loaded.empty());
  brush::BrushSettings b;
  b.tip = stored_tile("../x");
  EXPECT_EQ(session.load_brush_tips(b),
            std::unexpected(std::string("brush tip \"../x\" is not a tile id of the preset store")));
}

}  // namespace
}  // namespace ostrel::engine
