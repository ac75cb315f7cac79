#include "layer_test_support.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "text_refresh_fault.hpp"

namespace ostrel::engine {
namespace {

using namespace test;
using namespace cmds::layer_multi_cmds;

// Bottom first: Background (when asked), A, B, G (g1, g2), C.
struct Tree : OneDoc {
  explicit Tree(bool background = false)
      : OneDoc({test::painted_layer("A", {0, 0, 8, 8}), test::painted_layer("B", {8, 8, 16, 16}),
                test::group_layer("G", {test::pixel_layer("g1"), test::pixel_layer("g2")}), test::pixel_layer("C")},
               background) {}
  std::vector<std::string> root() { return names(document().layers); }
  std::size_t steps() { return session.active_doc()->history.entries().size(); }
  EngineResult<Value> move(Value params) { return session.execute("layer.moveTo", std::move(params)); }
  EngineResult<Value> translate(Value params) { return session.execute("layer.translate", std::move(params)); }
};

TEST(MoveTo, RefusesBadRequestsAndLeavesTheTree) {
  Tree t(true);
  const std::string pre = "invalid parameters for `layer.moveTo`: ";
  const std::string bg =
      "the Background layer stays at the bottom of the stack (Layer \u203a New \u203a Layer from Background makes "
      "it a normal layer)";
  struct Case {
    Value params;
    std::string error;
  };
  const std::uint64_t A = t.id("A").value, B = t.id("B").value, G = t.id("G").value, g1 = t.id("g1").value,
                      Bg = t.id("Background").value;
  const Case cases[] = {
      {{{"layer", A}}, pre + "missing `target`"},
      {{{"layer", A}, {"target", -1}}, pre + "missing `target`"},
      {{{"layer", A}, {"target", B}, {"position", "over"}}, pre + "position must be above, below, or into"},
      {{{"layer", A}, {"layers", {B}}, {"target", B}}, pre + "give either `layer` or `layers`, not both"},
      {{{"layers", Value::array()}, {"target", B}}, pre + "`layers` must be a nonempty array of ids"},
      {{{"layers", {"A"}}, {"target", B}}, pre + "every layer id must be an unsigned integer"},
      {{{"layers", {A, A}}, {"target", B}}, pre + "duplicate layer id"},
      {{{"layers", {A}}, {"target", 999999}}, "no such layer 999999"},
      {{{"layers", {B}}, {"target", B}}, pre + "target cannot be one of the moved layers or its descendant"},
      {{{"layer", G}, {"target", g1}}, pre + "target cannot be one of the moved layers or its descendant"},
      {{{"layer", B}, {"target", B}, {"copy", true}, {"position", "into"}},
       pre + "target cannot be one of the moved layers or its descendant"},
      {{{"layer", A}, {"target", B}, {"position", "into"}}, pre + "target is not a group"},
      {{{"layer", A}, {"target", Bg}, {"position", "below"}}, bg},
      {{{"layer", A}, {"target", Bg}, {"position", "below"}, {"copy", true}}, bg},
      {{{"layer", Bg}, {"target", B}}, bg},
  };
  const auto before = t.root();
  for (const Case& c : cases) {
    const std::string got = error_of(t.move(c.params));
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.params.dump();
  }
  EXPECT_EQ(t.root(), before);
  EXPECT_EQ(t.steps(), 1u);
}

TEST(MoveTo, MovesAndCopiesAsOneStep) {
  Tree t(true);
  // Onto itself with the single form: nothing to do, no step.
  EXPECT_EQ(*t.move({{"layer", t.id("B").value}, {"target", t.id("B").value}}), Value());
  EXPECT_EQ(t.steps(), 1u);
  // The Background "below" the layer directly above it stays where it is.
  ASSERT_TRUE(t.move({{"layer", t.id("Background").value}, {"target", t.id("A").value}, {"position", "below"}}));

  // Two layers from different lists land adjacent above the target, document order kept; the
  // active layer was not listed, so the last listed one becomes active.
  ASSERT_TRUE(t.session.select_layer(t.id("C")));
  auto r = t.move({{"layers", {t.id("g2").value, t.id("A").value}}, {"target", t.id("B").value}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"moved", 2}}));
  EXPECT_EQ(t.root(), (std::vector<std::string>{"Background", "B", "A", "g2", "G", "C"}));
  EXPECT_EQ(t.session.active_doc()->active, t.id("A"));
  EXPECT_EQ(t.session.active_doc()->history.entries().back(), "Reorder Layers");
  // Tree moves carry records: the moved layer still shares its tiles with the state before.
  const doc::Document& before = *t.session.active_doc()->history.state(t.steps() - 2).value();
  EXPECT_TRUE(*before.layer(t.id("A"))->content.raster() == *t.document().layer(t.id("A"))->content.raster());

  // A group and its own child: the group only.
  r = t.move({{"layers", {t.id("g1").value, t.id("G").value}}, {"target", t.id("C").value}});
  EXPECT_EQ(*r, (Value{{"moved", 1}}));
  EXPECT_EQ(t.root(), (std::vector<std::string>{"Background", "B", "A", "g2", "C", "G"}));

  // Copying a layer above itself, and copying the Background above another layer.
  r = t.move({{"layer", t.id("B").value}, {"target", t.id("B").value}, {"copy", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(t.root(), (std::vector<std::string>{"Background", "B", "B copy", "A", "g2", "C", "G"}));
  EXPECT_EQ(*r, (Value{{"layer", t.id("B copy").value}}));
  EXPECT_EQ(t.session.active_doc()->history.entries().back(), "Duplicate Layer");
  r = t.move({{"layers", {t.id("Background").value}}, {"target", t.id("G").value}, {"position", "into"},
              {"copy", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(t.names(t.document().layers.back().content.group()->children),
            (std::vector<std::string>{"g1", "Background copy"}));
  EXPECT_EQ(t.session.active_doc()->selected_layers(), (Ids{t.id("Background copy")}));

  ASSERT_TRUE(t.session.undo());
  ASSERT_TRUE(t.session.undo());
  EXPECT_EQ(t.root(), (std::vector<std::string>{"Background", "B", "A", "g2", "C", "G"}));
}

TEST(MoveTo, RefusesNestingDeeperThanAHundredGroups) {
  Tree t;
  doc::Document d = t.document();
  doc::Layer deepest = test::group_layer("inner", {});
  // 101 nested groups once a layer lands in the innermost.
  for (int i = 0; i < 100; ++i) deepest = test::group_layer("n", {std::move(deepest)});
  d.layers.push_back(std::move(deepest));
  t.session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  EXPECT_EQ(error_of(t.move({{"layer", t.id("A").value}, {"target", t.id("inner").value}, {"position", "into"}})),
            "Reorder Layer would nest layers deeper than 100 groups");
}

TEST(Translate, OffsetsUnitsAndTheirErrors) {
  Tree t;
  const std::string pre = "invalid parameters for `layer.translate`: ";
  EXPECT_EQ(error_of(t.translate({{"dx", 1}, {"units", "PX"}})), pre + "unknown units `PX` (px|pt)");
  EXPECT_EQ(error_of(t.translate({{"dx", "1"}, {"units", "pt"}})), pre + "`dx` must be a number, not \"1\"");
  EXPECT_EQ(error_of(t.translate({{"dy", 3e9}, {"units", "pt"}})),
            pre + "`dy` = 3000000000 pt is outside the 32-bit coordinate range");
  // Nothing to move: no layer is looked at, no step.
  EXPECT_EQ(*t.translate({{"layer", 999999}, {"dx", 0}}), Value());
  EXPECT_EQ(t.steps(), 1u);

  struct Case {
    Value params;
    geom::Rect bounds;  // of A afterwards, from (0, 0, 8, 8)
  };
  const Case cases[] = {
      {{{"dx", 1.5}, {"units", "pt"}}, {2, 0, 10, 8}},
      {{{"dx", -1.5}, {"units", "pt"}}, {-2, 0, 6, 8}},
      {{{"dx", 2}, {"dy", 3}}, {2, 3, 10, 11}},
  };
  for (const Case& c : cases) {
    Tree fresh;
    Value params = c.params;
    params["layer"] = "A";
    ASSERT_TRUE(fresh.translate(params));
    EXPECT_EQ(layer_bounds(*fresh.document().layer(fresh.id("A"))), c.bounds) << c.params.dump();
    EXPECT_EQ(fresh.session.active_doc()->history.entries().back(), "Move");
  }
  Tree hi;
  doc::Document d = hi.document();
  d.resolution_dpi = 300;
  hi.session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  ASSERT_TRUE(hi.translate({{"layer", "A"}, {"dx", 10}, {"units", "pt"}}));
  EXPECT_EQ(layer_bounds(*hi.document().layer(hi.id("A"))), (geom::Rect{42, 0, 50, 8}));
}

TEST(Translate, LinkedLayersFollowUnlinkedMasksMoveAloneLocksRefuse) {
  Tree t;
  doc::Document d = t.document();
  d.layer_mut(t.id("A"))->link_group = 3;
  d.layer_mut(t.id("B"))->link_group = 3;
  doc::Layer& c = *d.layer_mut(t.id("C"));
  c.mask = doc::LayerMask{};
  c.mask->surface = raster::Surface(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  const float white[1] = {1};
  c.mask->surface.fill_rect({0, 0, 4, 4}, white);
  c.mask->linked = false;
  t.session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));

  ASSERT_TRUE(t.translate({{"layer", "A"}, {"dx", 5}}));
  EXPECT_EQ(layer_bounds(*t.document().layer(t.id("B"))), (geom::Rect{13, 8, 21, 16}));
  EXPECT_EQ(t.session.active_doc()->damage, (Damage{true, {0, 0, 21, 16}}));

  ASSERT_TRUE(t.translate({{"layer", "C"}, {"dy", 2}, {"target", "mask"}}));
  EXPECT_EQ(t.document().layer(t.id("C"))->mask->surface.content_bounds(), (geom::Rect{0, 2, 4, 6}));

  doc::Document locked = t.document();
  locked.layer_mut(t.id("G"))->locks.all = true;
  t.session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(locked));
  ASSERT_TRUE(set_selection(t.session, {t.id("A"), t.id("g1")}, std::nullopt, std::nullopt));
  EXPECT_EQ(error_of(t.translate({{"dx", 1}})), "layer \"g1\" is position-locked");
  EXPECT_EQ(layer_bounds(*t.document().layer(t.id("A"))), (geom::Rect{5, 0, 13, 8}));

  ASSERT_TRUE(t.session.undo());
  EXPECT_EQ(t.document().layer(t.id("C"))->mask->surface.content_bounds(), (geom::Rect{0, 0, 4, 4}));
}

TEST(Translate, WholeTilesAreSharedNotCopied) {
  Session session;
  doc::Document d("D", 1024, 1024, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::painted_layer("A", {0, 0, 512, 512}));
  session.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(session.execute("layer.translate", {{"dx", 256}, {"dy", 512}}));
  const doc::Document& now = session.active_doc()->document();
  const doc::Document& before = *session.active_doc()->history.state(0).value();
  const raster::Surface& moved = *now.layers[0].content.raster();
  EXPECT_TRUE(moved == before.layers[0].content.raster()->translated(256, 512, {0, 0, 512, 512}));
  EXPECT_EQ(moved.content_bounds(), (geom::Rect{256, 512, 768, 1024}));
}

// A text layer whose moved text must be laid out again, and cannot be, refuses the move of every
// layer it was moved with, a group around it too.
TEST(Translate, TextThatCannotBeLaidOutAgainLeavesEveryLayer) {
  doc::TextLayer text;
  text.text = "Hi";
  std::vector<doc::Layer> inside;
  inside.push_back(doc::Layer("Hi", doc::LayerContent(std::move(text))));
  OneDoc t({test::painted_layer("A", {0, 0, 8, 8}), test::group_layer("G", std::move(inside))});
  t.choose({"A", "G"});
  const doc::Document* before = &t.document();
  const std::size_t steps = t.session.active_doc()->history.undo_entries().size();
  TextRefreshFault fault;
  EXPECT_EQ(error_of(t.session.execute("layer.translate", Value{{"dx", 3}, {"dy", 1}})),
            TextRefreshFault::MESSAGE);
  EXPECT_EQ(TextRefreshFault::calls(), 1);
  EXPECT_EQ(&t.document(), before);
  EXPECT_EQ(t.layer("A").content.raster()->content_bounds(), (geom::Rect{0, 0, 8, 8}));
  EXPECT_EQ(t.session.active_doc()->history.undo_entries().size(), steps);
}

}  // namespace
}  // namespace ostrel::engine
