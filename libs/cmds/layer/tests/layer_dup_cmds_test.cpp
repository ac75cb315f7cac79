/*
 * Tests `layer.duplicate` and `layer.delete`, run by command name with JSON parameters, on plain
 * layers, groups, smart objects and artboards. The LayerDup fixture owns one session; tests open a
 * document, set the active layer and selection, run a command, and read back layers, state and
 * history. Boards builds on that fixture with two artboards in a row to check where copied boards
 * land. Layer lists run from bottom to top, so a copy placed above its original follows it in the
 * list. Duplicating makes the copies the new selection, so tests that go on must select again.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "layer_dup_cmds.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "layer_multi_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"
#include "text_refresh_fault.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using doc::LayerId;

// Carries the two locks that the copy is expected to lose. It is painted over (0, 0)-(64, 64),
// which makes the damage of copying it an exact rectangle.
doc::Layer background_layer() {
  doc::Layer layer = test::painted_layer("Background", geom::Rect{0, 0, 64, 64});
  layer.locks.transparency = true;
  layer.locks.position = true;
  return layer;
}

// Sets nothing but the contents id; layers given the same id are instances that share one
// contents.
doc::Layer smart_layer(std::string name, std::uint64_t contents) {
  doc::SmartObject smart{};
  smart.contents_id = contents;
  return doc::Layer(std::move(name), std::move(smart));
}

class LayerDup : public ::testing::Test {
 protected:
  void open(doc::Document d) {
    session.add_document(std::move(d), std::nullopt);
    // The top layer starts active; the tests pick their own.
  }
  const doc::Document& document() const { return session.active_doc()->document(); }
  // Gives write access to the session's own state. Tests that assign `active` and `selected`
  // through it skip select_layer and whatever that call does.
  DocState& state() { return *session.active_doc(); }
  LayerId id(std::string_view name) const { return test::id_of(document(), name); }
  // Goes through the session's own selection call and fails the test when the layer can't be
  // selected.
  void activate(std::string_view name) { ASSERT_TRUE(session.select_layer(id(name))); }
  std::vector<std::string> names(const std::vector<doc::Layer>& list) const {
    std::vector<std::string> out;
    for (const doc::Layer& l : list) out.push_back(l.name);
    return out;
  }
  EngineResult<Value> run(std::string_view cmd, const char* params) {
    return session.execute(cmd, Value::parse(params));
  }
  // Returns a fixed text on success, so a command that wrongly succeeds shows up as a plain
  // mismatch with the expected message.
  std::string error_of(std::string_view cmd, const char* params) {
    auto r = run(cmd, params);
    return r ? "(succeeded)" : r.error().message();
  }
  Session session;
};

TEST_F(LayerDup, CopyNamesStripTheSuffixFirst) {
  open(test::document_with({"Layer 1", "Top"}));
  activate("Layer 1");
  auto r = run("layer.duplicate", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(names(document().layers), (std::vector<std::string>{"Layer 1", "Layer 1 copy", "Top"}));
  const LayerId copy{(*r)["layer"].get<std::uint64_t>()};
  EXPECT_EQ(id("Layer 1 copy"), copy);
  EXPECT_EQ(state().active, copy);
  EXPECT_EQ(state().selected, std::vector<LayerId>{copy});
  EXPECT_EQ(state().history.current_label(), "Duplicate Layer");
  // "Layer 1 copy" is taken, so this copy becomes "Layer 1 copy 2" and goes directly above "Layer
  // 1", below the older copy.
  ASSERT_TRUE(run("layer.duplicate", R"({"layer":"Layer 1"})"));
  // An empty name counts as none given. The suffix is stripped from "Layer 1 copy 2" to get "Layer
  // 1", and the first free number after "copy" and "copy 2" is 3, not "Layer 1 copy 2 copy".
  ASSERT_TRUE(run("layer.duplicate", R"({"layer":"Layer 1 copy 2","name":""})"));
  EXPECT_EQ(names(document().layers),
            (std::vector<std::string>{"Layer 1", "Layer 1 copy 2", "Layer 1 copy 3", "Layer 1 copy", "Top"}));
  EXPECT_EQ(error_of("layer.duplicate", R"({"name":"Mine","document":0,"inPlace":"x"})"),
            "invalid parameters for `layer.duplicate`: `inPlace` must be a boolean, not \"x\"");
  // Index 0 is the active document itself, so naming it is the same as an ordinary duplicate, and
  // the given name is used without a suffix.
  ASSERT_TRUE(run("layer.duplicate", R"({"name":"Mine","document":0,"inPlace":false})"));
  EXPECT_EQ(document().layer(*state().active)->name, "Mine");
  // An empty copy changes no pixel; a painted one would. Either way the step holds its damage.
  EXPECT_TRUE(state().damage.bounded);
}

TEST_F(LayerDup, TheBackgroundCopyIsAnOrdinaryLayer) {
  doc::Document d = test::document_with({});
  d.layers.push_back(background_layer());
  open(std::move(d));
  ASSERT_TRUE(run("layer.duplicate", "{}"));
  ASSERT_EQ(document().layers.size(), 2u);
  EXPECT_EQ(document().layers[0].name, "Background");
  EXPECT_TRUE(document().layers[0].locks.position);
  EXPECT_EQ(document().layers[1].name, "Background copy");
  // The copy drops the transparency and position locks, while the original keeps them.
  EXPECT_EQ(document().layers[1].locks, doc::Locks{});
  // The damage is just the painted area of the new copy.
  EXPECT_EQ(state().damage, (Damage{true, geom::Rect{0, 0, 64, 64}}));
  // Asks the underlying helper directly for an unknown id, which gives an error and not an empty
  // layer.
  EXPECT_EQ(canvas_change::layer_copy(document(), LayerId{999999}).error(),
            EngineError::no_such_layer(LayerId{999999}));
}

TEST_F(LayerDup, DestinationErrors) {
  open(test::document_with({"Layer 1"}));
  // The document opened second is the active one, at index 1; index 0 is then "another open
  // document" in the cases below.
  open(test::document_with({"Layer 1"}));
  const std::pair<const char*, const char*> cases[] = {
      {R"({"document":0})", "the destination is another open document (use layer.copyToDocument)"},
      {R"({"document":"other"})", "`document` must be a document index or \"new\""},
      {R"({"document":1.0})", "`document` must be a document index or \"new\""},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of("layer.duplicate", params),
              std::string("invalid parameters for `layer.duplicate`: ") + message);
  }
  // The active document's own index is accepted, unlike index 0.
  EXPECT_TRUE(run("layer.duplicate", R"({"document":1})"));
}

TEST_F(LayerDup, SeveralSelectedLayersGoTogetherUnlessOneIsNamed) {
  open(test::document_with({"A", "B", "C"}));
  state().active = id("A");
  state().selected = {id("A"), id("B")};
  // With two layers selected a single name can't serve both, so it is ignored and each copy gets
  // its own derived name.
  ASSERT_TRUE(run("layer.duplicate", R"({"name":"ignored"})"));
  EXPECT_EQ(state().history.current_label(), "Duplicate Layers");
  EXPECT_EQ(names(document().layers), (std::vector<std::string>{"A", "A copy", "B", "B copy", "C"}));
  // The first run left the copies selected, so the originals are chosen again.
  state().active = id("A");
  state().selected = {id("A"), id("B")};
  // An explicit `layer` wins over the selection of A and B: only C gains a copy.
  ASSERT_TRUE(run("layer.duplicate", R"({"layer":"C"})"));
  EXPECT_EQ(names(document().layers),
            (std::vector<std::string>{"A", "A copy", "B", "B copy", "C", "C copy"}));
}

TEST_F(LayerDup, ToANewDocument) {
  // Mode, depth, size, resolution and light are all set explicitly here, so that the checks below
  // can tell them from a new document's own settings.
  doc::Document d("Photo", 40, 30, color::ColorMode::Lab, color::SampleType::U16);
  d.resolution_dpi = 300;
  d.global_light = {90, 45};
  d.layers.push_back(test::group_layer("G", {test::pixel_layer("Child")}));
  // Both smart objects point at contents 77, which makes them instances of each other.
  d.layers.push_back(smart_layer("S1", 77));
  d.layers.push_back(smart_layer("S2", 77));
  open(std::move(d));
  state().active = id("G");
  // Child lies inside G and travels with it, so this selection counts as one layer: the result
  // lists one id and `name` applies.
  state().selected = {id("G"), id("Child")};
  const std::size_t source_steps = state().history.undo_entries().size();
  auto r = run("layer.duplicate", R"({"document":"new","name":"Renamed"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["document"], 1);
  ASSERT_EQ((*r)["layers"].size(), 1u);
  EXPECT_EQ((*r)["layer"], (*r)["layers"][0]);
  const doc::Document& copy = session.docs[1].document();
  // Without `documentName` the new document is named after the source with " copy" added.
  EXPECT_EQ(copy.name, "Photo copy");
  EXPECT_EQ(copy.mode, color::ColorMode::Lab);
  EXPECT_EQ(copy.depth, color::SampleType::U16);
  EXPECT_EQ(copy.size, (geom::Size{40, 30}));
  EXPECT_EQ(copy.resolution_dpi, 300.0f);
  EXPECT_EQ(copy.global_light, (doc::effects::GlobalLight{90, 45}));
  ASSERT_EQ(copy.layers.size(), 1u);
  EXPECT_EQ(copy.layers[0].name, "Renamed");
  EXPECT_EQ(names(copy.layers[0].content.group()->children), std::vector<std::string>{"Child"});
  EXPECT_EQ(*session.active, 1u);
  EXPECT_EQ(session.docs[1].active, LayerId{(*r)["layer"].get<std::uint64_t>()});
  // The source is only read, so it gains no undo step.
  EXPECT_EQ(session.docs[0].history.undo_entries().size(), source_steps);

  // Instances keep sharing their contents with each other, under a new id.
  ASSERT_TRUE(session.set_active(0));
  auto smart = run("layer.duplicate", R"({"document":"new","layer":"S1","documentName":"Smart"})");
  ASSERT_TRUE(smart);
  // Reads as an implication: if the result has a `layer` key, `layers` must hold exactly one id.
  EXPECT_FALSE(smart->contains("layer") && (*smart)["layers"].size() != 1);
  // The new document became active, so the source is chosen again before its layers are looked up
  // by name.
  ASSERT_TRUE(session.set_active(0));
  state().active = id("S1");
  state().selected = {id("S1"), id("S2")};
  ASSERT_TRUE(run("layer.duplicate", R"({"document":"new","documentName":"Both"})"));
  const doc::Document& both = session.active_doc()->document();
  EXPECT_EQ(both.name, "Both");
  ASSERT_EQ(both.layers.size(), 2u);
  // Both copies must agree on one contents id, and it must differ from 77. Two different ids would
  // break the link between the instances.
  const std::uint64_t c1 = both.layers[0].content.smart()->contents_id;
  EXPECT_EQ(c1, both.layers[1].content.smart()->contents_id);
  EXPECT_NE(c1, 77u);
}

TEST_F(LayerDup, ToANewDocumentRefusals) {
  open(doc::Document("Indexed", 8, 8, color::ColorMode::Indexed, color::SampleType::U8));
  // The document is Indexed and still empty, yet the error is about the layer: the id is looked up
  // before the mode is judged.
  EXPECT_EQ(layer_dup_cmds::duplicate(session, Value::parse(R"({"document":"new","layer":5})")).error(),
            EngineError::no_such_layer(LayerId{5}));
  // Installs a version with one layer by swapping the document pointer. The lambda runs at once
  // and copies the current document before the pointer is replaced.
  session.docs.back().doc = std::make_shared<const doc::Document>([&] {
    doc::Document d = document();
    d.layers.push_back(test::pixel_layer("L"));
    return d;
  }());
  state().active = id("L");
  EXPECT_EQ(error_of("layer.duplicate", R"({"document":"new"})"),
            "layers can't be duplicated with a Indexed document");
  // Both have to go, since either one would still give the command something to work on.
  state().active.reset();
  state().selected.clear();
  EXPECT_EQ(error_of("layer.duplicate", R"({"document":"new"})"),
            "command `layer.duplicate` is not available right now: no active layer");
  // Calling the function directly skips the availability check in `execute`. The request then
  // fails in the code shared with copying between documents, which is why the message names
  // `layer.copyToDocument`.
  EXPECT_EQ(layer_dup_cmds::duplicate(session, Value::parse(R"({"document":"new"})")).error().message(),
            "invalid parameters for `layer.copyToDocument`: no layers to copy");
  EXPECT_EQ(session.docs.size(), 1u);
}

TEST_F(LayerDup, ANewDocumentMustFitTheMemoryBudget) {
  doc::Document d = test::document_with({});
  d.layers.push_back(test::painted_layer("Painted", geom::Rect{0, 0, 1000, 1000}));
  open(std::move(d));
  activate("Painted");
  session.prefs.prefs.performance.memory_usage_mb = 1;
  // Checks the precondition: the painted layer alone must already exceed the lowered budget, or
  // the refusal below would prove nothing.
  ASSERT_GT(allocation::documents_held(session), allocation::documents_budget(session));
  // The copy shares the tiles, but its table entries come on top of a session already over budget.
  EXPECT_TRUE(error_of("layer.duplicate", R"({"document":"new"})")
                  .starts_with("not enough memory for creating a document: it needs "));
  EXPECT_EQ(session.docs.size(), 1u);
  // The same request passes once the budget is raised, so memory was the only obstacle.
  session.prefs.prefs.performance.memory_usage_mb = 64;
  ASSERT_TRUE(run("layer.duplicate", R"({"document":"new"})"));
  EXPECT_EQ(session.docs.size(), 2u);
}

TEST_F(LayerDup, DeletePicksTheRowBelowThenAbove) {
  open(test::document_with({"A", "B", "C"}));
  activate("B");
  // A successful delete returns a null value.
  ASSERT_EQ(run("layer.delete", "{}"), Value());
  EXPECT_EQ(names(document().layers), (std::vector<std::string>{"A", "C"}));
  // B sat between A and C; the row below it, A, takes over as active.
  EXPECT_EQ(state().active, id("A"));
  EXPECT_EQ(state().history.current_label(), "Delete Layer");
  // Deletes A, which has nothing below it, so the row above, C, becomes active.
  ASSERT_TRUE(run("layer.delete", "{}"));
  EXPECT_EQ(state().active, id("C"));
  EXPECT_EQ(error_of("layer.delete", "{}"), "a document must keep at least one layer");
  EXPECT_EQ(names(document().layers), std::vector<std::string>{"C"});
  // Brings back A, so the refused delete of C left no step of its own to undo.
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(names(document().layers), (std::vector<std::string>{"A", "C"}));
}

TEST_F(LayerDup, DeleteByLayerKeepsTheActiveLayerAndReleasesOrphans) {
  doc::Document d = test::document_with({"Base", "Clipped", "Top"});
  d.layers[1].clipped = true;
  open(std::move(d));
  activate("Top");
  ASSERT_TRUE(run("layer.delete", R"({"layer":"Base"})"));
  EXPECT_EQ(state().active, id("Top"));
  // Clipped has lost its base and must not stay clipped to nothing.
  EXPECT_FALSE(document().layer(id("Clipped"))->clipped);
  // The message goes on after the semicolon, so only its start is compared.
  EXPECT_TRUE(error_of("layer.delete", R"({"layer":424242})").starts_with("no such layer 424242; "));
}

TEST_F(LayerDup, DeleteSeveralSelectedOrAWholeGroup) {
  open(test::document_with({"A", "B", "C"}));
  state().active = id("A");
  state().selected = {id("A"), id("B")};
  ASSERT_TRUE(run("layer.delete", "{}"));
  EXPECT_EQ(state().history.current_label(), "Delete Layers");
  EXPECT_EQ(names(document().layers), std::vector<std::string>{"C"});

  Session other;
  doc::Document g = test::document_with({});
  g.layers.push_back(test::group_layer("G", {test::pixel_layer("Inner")}));
  other.add_document(std::move(g), std::nullopt);
  // G is the only top-level layer and takes Inner with it, so deleting it would empty the
  // document.
  auto r = other.execute("layer.delete", Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "a document must keep at least one layer");
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

// The child is painted over the whole board, so the child's bounds show whether the contents moved
// together with the board.
doc::Layer board(std::string name, geom::Rect rect) {
  doc::Layer layer = test::group_layer(std::move(name), {test::painted_layer(std::string("in"), rect)});
  layer.content.group()->artboard = doc::Artboard{rect, doc::ArtboardBackground::White{}, ""};
  return layer;
}

struct Boards : LayerDup {
  // Two 1000 × 500 boards in a row, 100 px apart, and a plain layer.
  void SetUp() override {
    // The canvas ends exactly at A2's right edge, 1000 + 100 + 1000 = 2100, so a board placed
    // after A2 can only fit if the canvas grows.
    doc::Document d("D", 2100, 500, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(board("A1", {0, 0, 1000, 500}));
    d.layers.push_back(board("A2", {1100, 0, 2100, 500}));
    d.layers.push_back(test::painted_layer("Plain", {0, 0, 8, 8}));
    open(std::move(d));
  }
  // Works only for a layer that is an artboard; the group and artboard pointers are used
  // unchecked.
  geom::Rect rect_of(std::string_view name) const {
    return document().layer(id(name))->content.group()->artboard->rect;
  }
};

TEST_F(Boards, ACopiedArtboardLandsRightOfTheRowUnlessInPlace) {
  activate("A1");
  // Right of A1 with a gap of 100 would be x = 1100, where A2 stands. The next place is 2100 + 100
  // = 2200, and a width of 1000 ends it at 3200.
  ASSERT_TRUE(run("layer.duplicate", "{}"));
  // Past A2, which stands in the way, and the canvas widens to hold it; its contents came along.
  EXPECT_EQ(rect_of("A1 copy"), (geom::Rect{2200, 0, 3200, 500}));
  EXPECT_EQ(document().size.width, 3200u);
  const doc::Layer& inner = document().layer(id("A1 copy"))->content.group()->children.front();
  EXPECT_EQ(compose::bounds::content_bounds(*inner.content.raster()), (geom::Rect{2200, 0, 3200, 500}));

  activate("A2");
  // The copy keeps A2's rectangle and lies exactly on it.
  ASSERT_TRUE(run("layer.duplicate", R"({"inPlace": true})"));
  EXPECT_EQ(rect_of("A2 copy"), rect_of("A2"));

  // Several selected: the same placement for the board, none for the plain layer.
  ASSERT_TRUE(layer_multi_cmds::set_selection(session, {id("A1"), id("Plain")}, id("Plain"), std::nullopt));
  ASSERT_TRUE(run("layer.duplicate", "{}"));
  // The row now ends at 3200 with "A1 copy", so the next board starts at 3300.
  EXPECT_EQ(rect_of("A1 copy 2"), (geom::Rect{3300, 0, 4300, 500}));
  EXPECT_EQ(compose::bounds::content_bounds(*document().layer(id("Plain copy"))->content.raster()),
            (geom::Rect{0, 0, 8, 8}));
}

TEST_F(Boards, NoRoomRightOfABoardFailsTheWholeDuplication) {
  doc::Document d("D", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
  // The board's right edge lies at the 32-bit maximum less 100. After the gap of 100 a copy would
  // start at the maximum itself, and its width of 400 no longer fits the coordinate type.
  const std::int32_t far = std::numeric_limits<std::int32_t>::max() - 500;
  d.layers.push_back(board("Edge", {far, 0, far + 400, 100}));
  // Opens a second document beside the one from SetUp and makes it active.
  open(std::move(d));
  activate("Edge");
  const std::size_t layers = document().layers.size();
  EXPECT_EQ(
      error_of("layer.duplicate", "{}"),
      "no room for a copy of artboard \"Edge copy\" right of it; duplicate it in place (\"inPlace\": true) "
      "and move it");
  EXPECT_EQ(document().layers.size(), layers);
}

// A copied artboard moves right of its row; text in it that must be laid out again there, and
// cannot be, refuses the whole duplication.
TEST_F(Boards, TextThatCannotBeLaidOutAgainRefusesTheCopiedBoard) {
  doc::Document d("D", 200, 100, color::ColorMode::Rgb, color::SampleType::U8);
  doc::TextLayer text;
  text.text = "Hi";
  doc::Layer inside("Hi", doc::LayerContent(std::move(text)));
  std::vector<doc::Layer> children;
  children.push_back(std::move(inside));
  doc::Layer layer = test::group_layer("Board", std::move(children));
  layer.content.group()->artboard = doc::Artboard{{0, 0, 100, 100}, doc::ArtboardBackground::White{}, ""};
  d.layers.push_back(std::move(layer));
  open(std::move(d));
  activate("Board");
  const doc::Document* before = &document();
  const std::size_t steps = state().history.undo_entries().size();
  // Set up last, so the opening and selecting above are not counted. The copy would start at x =
  // 200, so its text has to move.
  test::TextRefreshFault fault;
  EXPECT_EQ(error_of("layer.duplicate", "{}"), test::TextRefreshFault::MESSAGE);
  EXPECT_EQ(test::TextRefreshFault::calls(), 1);
  // The same address means the document was not replaced, not even by an equal one.
  EXPECT_EQ(&document(), before);
  EXPECT_EQ(state().history.undo_entries().size(), steps);
}

}  // namespace
}  // namespace ostrel::engine
