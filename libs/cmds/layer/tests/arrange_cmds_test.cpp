/*
 * Checks the arrange commands through a session, then `translate_layer` on single layers, then
 * `move_item` on plain vectors. The arrange tests build a small stack of named layers, run a
 * command and compare the names bottom first. A refused command must leave the document and the
 * history as they were, while a successful one must be a single undo away from the old order. The
 * translation test compares bounds, placement and stored bytes before and after a known offset.
 */
#include "arrange_cmds.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "move_item.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/services.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using doc::LayerId;

constexpr const char* BELOW_BACKGROUND =
    "the Background layer stays at the bottom of the stack (Layer \u203a New \u203a Layer from Background "
    "makes it a "
    "normal layer)";

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// prints the actual message.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// The names of a list, bottom first.
std::vector<std::string> names(const std::vector<doc::Layer>& list) {
  std::vector<std::string> out;
  for (const doc::Layer& layer : list) out.push_back(layer.name);
  return out;
}

// Built afresh for each table row or test, so no order or history carries over from one to the
// next.
struct Stack {
  // Background (when asked), L1, L2, L3 and a group G holding g1, g2, g3; the root layers bottom first.
  explicit Stack(bool background) {
    // `with_background` already puts the Background at the bottom, so the layers pushed afterwards
    // land above it in both variants.
    doc::Document d = background ? doc::Document::with_background(
                                       "Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8,
                                       color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1})
                                 : doc::Document("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
    for (const char* name : {"L1", "L2", "L3"}) d.layers.push_back(test::pixel_layer(name));
    d.layers.push_back(
        test::group_layer("G", {test::pixel_layer("g1"), test::pixel_layer("g2"), test::pixel_layer("g3")}));
    session.add_document(std::move(d), std::nullopt);
  }
  // Fetched through the session at each call instead of being kept, because the session's `doc`
  // pointer can be replaced, as a test below does by hand.
  const doc::Document& document() { return session.active_doc()->document(); }
  LayerId id(std::string_view name) { return test::id_of(document(), name); }
  // Names the layer explicitly, so the result does not depend on which layer is active.
  EngineResult<Value> arrange(std::string_view command, std::string_view layer) {
    return session.execute(command, Value{{"layer", id(layer).value}});
  }
  Session session;
};

// With a Background the lowest place open to another layer is index 1, so sending L3 to the back
// gives Background, L3, L1, L2, G. Without one index 0 is open, and G goes to the very bottom.
TEST(Arrange, MovesWithinItsListAndNeverUnderTheBackground) {
  struct Case {
    bool background;
    const char* command;
    const char* layer;
    const char* error;
    std::vector<std::string> root;  // after the command, bottom first
  };
  const std::vector<std::string> bg_start{"Background", "L1", "L2", "L3", "G"};
  // L1 in the lowest open place is refused with two different messages: one about the Background
  // when that lies beneath it, and the general one when nothing does.
  const Case cases[] = {
      {true, "layer.arrange.bringToFront", "G", "layer can't move further", bg_start},
      {true, "layer.arrange.bringForward", "L3", "", {"Background", "L1", "L2", "G", "L3"}},
      {true, "layer.arrange.bringToFront", "L1", "", {"Background", "L2", "L3", "G", "L1"}},
      {true, "layer.arrange.sendToBack", "L3", "", {"Background", "L3", "L1", "L2", "G"}},
      {true, "layer.arrange.sendBackward", "L2", "", {"Background", "L2", "L1", "L3", "G"}},
      {true, "layer.arrange.sendBackward", "L1", BELOW_BACKGROUND, bg_start},
      {true, "layer.arrange.sendToBack", "L1", BELOW_BACKGROUND, bg_start},
      {true, "layer.arrange.sendToBack", "Background", "the Background layer can't be moved", bg_start},
      {true, "layer.arrange.bringForward", "Background", "the Background layer can't be moved", bg_start},
      {false, "layer.arrange.sendToBack", "G", "", {"G", "L1", "L2", "L3"}},
      {false, "layer.arrange.sendBackward", "L1", "layer can't move further", {"L1", "L2", "L3", "G"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.layer);
    Stack stack(c.background);
    // Keeps hold of the document from before the command. The refused cases compare it with the
    // current one, which shows that not even an equal copy was put in its place, and the others
    // read the old order from it after the undo.
    const ops::DocumentRef before = stack.session.active_doc()->doc;
    EXPECT_EQ(error_of(stack.arrange(c.command, c.layer)), c.error);
    EXPECT_EQ(names(stack.document().layers), c.root);
    if (*c.error) {
      EXPECT_EQ(stack.session.active_doc()->doc, before);
      EXPECT_TRUE(stack.session.active_doc()->history.undo_entries().empty());
    } else {
      EXPECT_EQ(stack.session.active_doc()->history.current_label(), "Arrange");
      ASSERT_TRUE(stack.session.undo());
      EXPECT_EQ(names(stack.document().layers), names(before->layers));
    }
  }
}

// G is the topmost root layer, hence `layers.back()`. At the bottom of the group g3 is refused
// although root layers lie beneath G, so arranging never carries a layer out of its group.
TEST(Arrange, StaysInsideItsGroup) {
  Stack stack(true);
  ASSERT_EQ(error_of(stack.arrange("layer.arrange.sendToBack", "g3")), "");
  EXPECT_EQ(names(stack.document().layers.back().content.group()->children),
            (std::vector<std::string>{"g3", "g1", "g2"}));
  EXPECT_EQ(error_of(stack.arrange("layer.arrange.sendBackward", "g3")), "layer can't move further");
  ASSERT_EQ(error_of(stack.arrange("layer.arrange.bringToFront", "g3")), "");
  EXPECT_EQ(names(stack.document().layers.back().content.group()->children),
            (std::vector<std::string>{"g1", "g2", "g3"}));
  EXPECT_EQ(names(stack.document().layers), (std::vector<std::string>{"Background", "L1", "L2", "L3", "G"}));
}

TEST(Arrange, TargetsTheActiveLayerAndKeepsClippingWhole) {
  Stack stack(true);
  {
    // The clipped state is set on a copy that is then swapped in, which prepares the stack without
    // running a command or adding a history step.
    auto d = std::make_shared<doc::Document>(stack.document());
    d->layer_mut(stack.id("L3"))->clipped = true;  // L3 clips onto L2
    stack.session.active_doc()->doc = d;
  }
  // No layer is named in the next call, so the command has to take the active one. L2 moves alone,
  // without the L3 clipped to it.
  stack.session.active_doc()->active = stack.id("L2");
  ASSERT_EQ(error_of(stack.session.execute("layer.arrange.bringToFront", Value())), "");
  EXPECT_EQ(names(stack.document().layers), (std::vector<std::string>{"Background", "L1", "L3", "G", "L2"}));
  // Its base went away: L3 is no longer clipped.
  EXPECT_FALSE(stack.document().layer(stack.id("L3"))->clipped);
  EXPECT_EQ(stack.session.active_doc()->active, stack.id("L2"));

  EXPECT_EQ(error_of(stack.session.execute("layer.arrange.bringForward", Value{{"layer", 987654321}})),
            "no such layer 987654321; " + commands::layer_listing(stack.document().layers));
  // With no document open the command is refused as unavailable before any layer is looked for.
  Session empty;
  EXPECT_EQ(error_of(empty.execute("layer.arrange.sendToBack", Value())),
            "command `layer.arrange.sendToBack` is not available right now: no document open");
}

// Rectangles are given as left, top, right, bottom, so moving {1, 2, 3, 4} by (5, -2) gives {6, 0,
// 8, 2}.
TEST(TranslateLayer, MovesContentAndWhatIsLinkedToIt) {
  const doc::Document document("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  const float grey[1] = {0.5f};

  doc::Layer unlinked = test::painted_layer("P", {1, 2, 3, 4});
  unlinked.mask = doc::LayerMask::hide_all();
  unlinked.mask->surface.fill_rect({0, 0, 2, 2}, grey);
  unlinked.mask->linked = false;
  unlinked.effects.reference = geom::Point{1.5, 2};
  // Copied before anything moves, so the two layers differ only in whether the mask is linked.
  doc::Layer linked = unlinked;
  linked.mask->linked = true;

  ASSERT_TRUE(canvas_change::translate_layer(document, unlinked, 5, -2));
  EXPECT_EQ(unlinked.content.raster()->content_bounds(), (geom::Rect{6, 0, 8, 2}));
  EXPECT_EQ(unlinked.mask->surface.content_bounds(), (geom::Rect{0, 0, 2, 2}));
  EXPECT_EQ(unlinked.effects.reference, (geom::Point{6.5, 0}));
  ASSERT_TRUE(canvas_change::translate_layer(document, linked, 5, -2));
  // The linked mask ends partly at negative coordinates, {5, -2, 7, 0}: moving does not crop to
  // the canvas.
  EXPECT_EQ(linked.mask->surface.content_bounds(), (geom::Rect{5, -2, 7, 0}));

  // An artboard moves with its children; an edge at the 32-bit limit stays there.
  doc::Layer board = test::group_layer("Board", {test::painted_layer("c", {0, 0, 1, 1})});
  // Adding 3 to this right edge would overflow a 32-bit integer. The expected rectangle keeps it
  // at the limit while the left edge goes from 10 to 13.
  const std::int32_t top = std::numeric_limits<std::int32_t>::max();
  board.content.group()->artboard = doc::Artboard{{10, 20, top, 40}, doc::ArtboardBackground::White{}, ""};
  ASSERT_TRUE(canvas_change::translate_layer(document, board, 3, 4));
  EXPECT_EQ(board.content.group()->artboard->rect, (geom::Rect{13, 24, top, 44}));
  EXPECT_EQ(board.content.group()->children[0].content.raster()->content_bounds(), (geom::Rect{3, 4, 4, 5}));

  // A text layer with a rendered cache and a stored type block moves both, and its placement: the
  // cache is drawn again where the text now is, the pixels those of the old cache moved.
  doc::TextLayer text;
  text.text = "Hi";
  doc::text::CharStyle style;
  style.font_family = "Inter";
  style.size_pt = 20;
  // The run and the paragraph each span the whole length of the text.
  text.runs = {{text.text.size(), style}};
  text.paragraphs = {{text.text.size(), {}}};
  text.sync_summary();
  text.transform = geom::Affine::translate(3, 20);
  doc::Layer drawn("T", std::move(text));
  ASSERT_TRUE(services().refresh_text(document, drawn));
  // The text is taken back out of the drawn layer so that it holds a rendered cache before the
  // stored block is added.
  text = std::move(*drawn.content.text());
  const raster::Surface before = *text.cache;
  const geom::Rect ink = before.content_bounds();
  // Without any ink the later comparisons of bounds and pixels would prove nothing.
  ASSERT_FALSE(ink.is_empty());
  std::vector<std::uint8_t> block(60, 0);
  // Writes a double with its highest byte first: for i = 0 the shift is 56, for i = 7 it is 0.
  const auto put = [&](std::size_t at, double v) {
    const auto raw = std::bit_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < 8; ++i) block[at + i] = static_cast<std::uint8_t>(raw >> (8 * (7 - i)));
  };
  put(34, 100.25);
  put(42, -3);
  text.psd_raw = doc::share_bytes(block);
  doc::Layer type("T", std::move(text));
  ASSERT_TRUE(canvas_change::translate_layer(document, type, 7, 8));
  const doc::TextLayer& moved = *type.content.text();
  // The placement started at (3, 20), so the offset (7, 8) takes it to (10, 28).
  EXPECT_EQ(moved.transform.m[4], 10);
  EXPECT_EQ(moved.transform.m[5], 28);
  const geom::Rect there{ink.x0 + 7, ink.y0 + 8, ink.x1 + 7, ink.y1 + 8};
  EXPECT_EQ(moved.cache->content_bounds(), there);
  EXPECT_EQ(moved.cache->read_region(there), before.read_region(ink));
  // The same offset is applied to the two stored numbers, 100.25 + 7 = 107.25 and -3 + 8 = 5.
  // Comparing the whole block also shows that the bytes around them did not change.
  put(34, 107.25);
  put(42, 5);
  EXPECT_EQ(*moved.psd_raw, block);
}

// The target index counts in the list after the entry has been taken out. Moving 0 to 1 first
// leaves {2, 3} and then inserts at 1, giving {2, 1, 3}. A target of 99 is cut to the end, and a
// source of 5 changes nothing.
TEST(MoveItem, MovesOneEntry) {
  struct Case {
    std::size_t from, to;
    std::vector<int> out;
  };
  const Case cases[] = {
      {0, 99, {2, 3, 1}}, {5, 0, {1, 2, 3}}, {2, 0, {3, 1, 2}}, {1, 1, {1, 2, 3}}, {0, 1, {2, 1, 3}},
  };
  for (const Case& c : cases) {
    std::vector<int> list{1, 2, 3};
    move_item(list, c.from, c.to);
    EXPECT_EQ(list, c.out) << c.from << " → " << c.to;
  }
}

}  // namespace
}  // namespace ostrel::engine
