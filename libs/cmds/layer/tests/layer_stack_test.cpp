/*
 * Runs the layer commands that group, align, distribute, link and reverse on small in-memory
 * documents and checks the layers, result values, history labels and error texts they give. Doc
 * builds a session from a bottom-first layer list, choose sets the selection, run executes a
 * command, and later checks look the layers up by name. The selection and document stay in that
 * one session, so successive calls in a test build on each other, while each table row gets a new
 * Doc.
 */
#include "layer_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace test;
using namespace cmds::layer_multi_cmds;

struct Doc : OneDoc {
  explicit Doc(std::vector<doc::Layer> layers, bool background = false) : OneDoc(std::move(layers), background) {}
  std::optional<geom::Rect> bounds(std::string_view name) { return layer_bounds(*document().layer(id(name))); }
};

doc::Layer painted(const char* name, geom::Rect r) {
  return test::painted_layer(name, r);
}

TEST(GroupLayers, GathersTheTopLevelSelectionAboveTheTopmost) {
  Doc t({test::pixel_layer("A"), test::pixel_layer("B"), test::pixel_layer("C"),
         test::group_layer("G", {test::pixel_layer("g1")})});
  t.choose({"A", "B"});
  auto r = t.run("layer.groupLayers");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(t.names(t.document().layers), (std::vector<std::string>{"Group 1", "C", "G"}));
  const doc::Layer& group = t.document().layers[0];
  EXPECT_EQ(r->at("layer"), group.id.value);
  EXPECT_EQ(t.names(group.content.group()->children), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(group.content.group()->expanded);
  EXPECT_EQ(group.blend, color::blend::BlendMode::PassThrough);
  EXPECT_EQ(t.session.active_doc()->selected_layers(), (Ids{group.id}));
  EXPECT_EQ(t.last_step(), "Group Layers");

  // Layers of two lists land where the topmost was; a group and its child group only the group.
  t.choose({"C", "g1", "G"});
  // The refused call must leave document and selection alone, because the next run relies on C, g1
  // and G still being chosen.
  EXPECT_EQ(error_of(t.run("layer.new.groupFromLayers", {{"name", 5}})),
            "invalid parameters for `layer.new.groupFromLayers`: `name` must be a string, not 5");
  ASSERT_TRUE(t.run("layer.new.groupFromLayers"));
  EXPECT_EQ(t.names(t.document().layers), (std::vector<std::string>{"Group 1", "Group 2"}));
  EXPECT_EQ(t.names(t.document().layers[1].content.group()->children), (std::vector<std::string>{"C", "G"}));
  // `layer` picks the target by name instead of the selection. The new group takes C's slot,
  // children[0] of Group 2, and C moves one level down.
  ASSERT_TRUE(t.run("layer.groupLayers", {{"layer", "C"}, {"name", ""}}));
  EXPECT_TRUE(t.document().layer(t.id("C")) != nullptr);
  EXPECT_EQ(t.document().layers[1].content.group()->children[0].name, "");
}

TEST(GroupLayers, RefusesTheHundredAndFirstLevel) {
  doc::Layer deep = test::pixel_layer("leaf");
  // Each turn wraps the whole stack in one more group, so the leaf sits inside exactly 100 groups,
  // the most allowed.
  for (int i = 0; i < 100; ++i) deep = test::group_layer("n", {std::move(deep)});
  Doc t({std::move(deep)});
  EXPECT_EQ(error_of(t.run("layer.groupLayers", {{"layer", "leaf"}})),
            "Group Layers would nest layers deeper than 100 groups");
  EXPECT_TRUE(check_group_depth(t.document()));
  // edit bypasses the commands and their limit, so it can build the 101st level. The argument is a
  // finished group holding a copy of layers[0] before push_back can move the list's storage.
  t.edit([](doc::Document& d) { d.layers.push_back(test::group_layer("top", {d.layers[0]})); });
  EXPECT_EQ(check_group_depth(t.document()).error().message(), "New Frame would nest layers deeper than 100 groups");
}

TEST(Align, ReferenceBoxesAndRounding) {
  struct Case {
    const char* command;
    Value params;
    std::vector<const char*> chosen;
    std::optional<geom::Rect> selection;  // the document's selection mask bounds
    // The last two rows share a wrong `to` but report different errors: E has no content, and that
    // is checked before the value of `to`.
    std::string error;
    geom::Rect a;  // A afterwards, from (0, 0, 10, 10)
    std::int64_t moved;
  };
  // Without `to`, a lone layer aligns to the 64 x 64 canvas, so A's right edge goes to 64 and its
  // left to 54. Two layers align to their common box, whose bottom is B's 15, so A drops by 5. A
  // filled selection goes before the canvas and takes A's left edge to 20. In the centres row a
  // key is top plus bottom, which puts off the halving until the end.
  const Case cases[] = {
      {"layer.align.rightEdges", Value::object(), {"A"}, std::nullopt, "", {54, 0, 64, 10}, 1},
      {"layer.align.rightEdges", {{"to", "layers"}}, {"A"}, std::nullopt, "", {0, 0, 10, 10}, 0},
      {"layer.align.bottomEdges", Value::object(), {"A", "B"}, std::nullopt, "", {0, 5, 10, 15}, 1},
      // Keys 10 and 19 against 15: floor(5 / 2) = 2 and floor(-4 / 2) = -2.
      {"layer.align.verticalCenters", Value::object(), {"A", "B"}, std::nullopt, "", {0, 2, 10, 12}, 2},
      {"layer.align.leftEdges", Value::object(), {"A"}, geom::Rect{20, 0, 30, 5}, "", {20, 0, 30, 10}, 1},
      {"layer.align.leftEdges", Value::object(), {"A"}, geom::Rect{}, "", {0, 0, 10, 10}, 0},
      {"layer.align.leftEdges", {{"to", "selection"}}, {"A"}, geom::Rect{}, "nothing to align to", {}, 0},
      {"layer.align.leftEdges", {{"to", "selection"}}, {"A"}, std::nullopt, "there is no selection to align to", {}, 0},
      {"layer.align.leftEdges", {{"to", "Canvas"}}, {"A"}, std::nullopt,
       "invalid parameters for `layer.align.leftEdges`: `to` must be auto|layers|selection|canvas, not `Canvas`", {}, 0},
      {"layer.align.leftEdges", {{"to", "Canvas"}}, {"E"}, std::nullopt,
       "the selected layers have no content to align", {}, 0},
  };
  for (const Case& c : cases) {
    // A (0, 0)-(10, 10), B (4, 4)-(18, 14) so that centres fall between pixels, E empty.
    Doc t({painted("A", {0, 0, 10, 10}), painted("B", {4, 4, 18, 15}), test::pixel_layer("E")});
    // A missing selection and an empty one are different inputs with different errors. Rect{}
    // still sets d.selection, but to a mask with nothing filled in.
    if (c.selection) {
      t.edit([&](doc::Document& d) {
        raster::Surface s(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
        const float on = 1;
        if (!c.selection->is_empty()) s.fill_rect(*c.selection, std::span(&on, 1));
        d.selection = s;
      });
    }
    Ids ids;
    for (const char* n : c.chosen) ids.push_back(t.id(n));
    ASSERT_TRUE(set_selection(t.session, ids, std::nullopt, std::nullopt));
    auto r = t.run(c.command, c.params);
    EXPECT_EQ(error_of(r), c.error) << c.command << " " << c.params.dump();
    if (!r) continue;
    EXPECT_EQ(*r, (Value{{"moved", c.moved}})) << c.command << " " << c.params.dump();
    EXPECT_EQ(t.bounds("A"), c.a) << c.command << " " << c.params.dump();
    EXPECT_EQ(t.last_step(), "Align");
  }
}

TEST(Align, LinkedLayersMoveRigidlyAndLocksOnlyBlockRealMoves) {
  Doc t({painted("A", {0, 0, 10, 10}), painted("B", {20, 20, 30, 30}), test::pixel_layer("Hidden")});
  t.edit([&](doc::Document& d) {
    d.layers[0].link_group = 1;
    d.layers[2].link_group = 1;
    d.layers[2].visible = false;
    const float on[4] = {0, 0, 1, 1};
    d.layers[2].content.raster()->fill_rect({0, 40, 2, 42}, on);
  });
  t.choose({"A", "B"});
  auto r = t.run("layer.align.leftEdges", {{"to", "canvas"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Value{{"moved", 1}}));  // only B had to move
  t.edit([](doc::Document& d) { d.layers[0].locks.position = true; });
  EXPECT_TRUE(t.run("layer.align.leftEdges", {{"to", "canvas"}}));  // A is in place already
  // A would have to move by 54 here, and its lock refuses the whole command: B, which has no lock,
  // stays at the left edge too.
  EXPECT_EQ(error_of(t.run("layer.align.rightEdges", {{"to", "canvas"}})), "layer \"A\" is position-locked");
  EXPECT_EQ(t.bounds("B"), (geom::Rect{0, 20, 10, 30}));
  t.edit([](doc::Document& d) { d.layers[0].locks.position = false; });
  r = t.run("layer.align.rightEdges", {{"to", "canvas"}});
  // Hidden was not chosen but follows its link partner A by the same 54, so it ends at 54 to 56
  // and not against the canvas edge at 64.
  EXPECT_EQ(*r, (Value{{"moved", 3}}));
  EXPECT_EQ(t.bounds("Hidden"), (geom::Rect{54, 40, 56, 42}));
}

TEST(Distribute, EdgesAndGaps) {
  struct Case {
    const char* command;
    std::vector<geom::Rect> rects;  // L0, L1, L2
    geom::Rect middle;              // L1 afterwards
  };
  // The outer two stay. Tops 0 and 5 put the middle one at 2.5, and the move is rounded, halves
  // away from zero: from 1, 1.5 becomes 2 and gives 3; from 3, -0.5 becomes -1 and gives 2. The
  // horizontal row evens out gaps: 40 less the widths 10, 2 and 10 leaves 18, so 9 each and a left
  // edge of 19.
  const Case cases[] = {
      {"layer.distribute.topEdges", {{0, 0, 4, 4}, {0, 1, 4, 5}, {0, 5, 4, 9}}, {0, 3, 4, 7}},
      {"layer.distribute.topEdges", {{0, 0, 4, 4}, {0, 3, 4, 7}, {0, 5, 4, 9}}, {0, 2, 4, 6}},
      {"layer.distribute.horizontally", {{0, 0, 10, 4}, {12, 0, 14, 4}, {30, 0, 40, 4}}, {19, 0, 21, 4}},
  };
  for (const Case& c : cases) {
    Doc t({painted("L0", c.rects[0]), painted("L1", c.rects[1]), painted("L2", c.rects[2])});
    t.choose({"L0", "L1", "L2"});
    auto r = t.run(c.command);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(t.bounds("L1"), c.middle) << c.command;
    EXPECT_EQ(t.bounds("L0"), c.rects[0]);
    EXPECT_EQ(t.bounds("L2"), c.rects[2]);
    EXPECT_EQ(t.last_step(), "Distribute");
  }
  // Two chosen layers make the command unavailable before it runs. Three get past that, but only
  // L0 is painted, so the command itself refuses.
  Doc few({painted("L0", {0, 0, 1, 1}), test::pixel_layer("E1"), test::pixel_layer("E2")});
  few.choose({"L0", "E1"});
  EXPECT_EQ(error_of(few.run("layer.distribute.vertically")),
            "command `layer.distribute.vertically` is not available right now: select three or more layers to "
            "distribute");
  few.choose({"L0", "E1", "E2"});
  EXPECT_EQ(error_of(few.run("layer.distribute.vertically")), "distributing needs three or more layers with content");
}

TEST(LinkLayers, TogglesAndDissolvesLoneMembers) {
  Doc t({test::pixel_layer("A"), test::pixel_layer("B"), test::pixel_layer("C"), test::pixel_layer("D")});
  // The new link takes the number above the highest in use, 7 + 1 = 8, although D's lone 7 is
  // dissolved by the same command.
  t.edit([](doc::Document& d) { d.layers[3].link_group = 7; });  // a lone member from a file
  t.choose({"A", "B"});
  EXPECT_EQ(*t.run("layer.linkLayers"), (Value{{"linked", true}}));
  EXPECT_EQ(t.document().layer(t.id("A"))->link_group, 8u);
  EXPECT_EQ(t.document().layer(t.id("B"))->link_group, 8u);
  EXPECT_FALSE(t.document().layer(t.id("D"))->link_group);
  EXPECT_EQ(t.last_step(), "Link Layers");

  t.choose({"A", "B", "C"});
  ASSERT_TRUE(t.run("layer.linkLayers"));
  // A and B already share a link, so the command now unlinks them. In the run before, C was still
  // outside it, and all three were linked.
  t.choose({"A", "B"});
  EXPECT_EQ(*t.run("layer.linkLayers"), (Value{{"linked", false}}));
  EXPECT_FALSE(t.document().layer(t.id("C"))->link_group);  // left alone, so dissolved

  t.choose({"A"});
  EXPECT_EQ(error_of(t.run("layer.linkLayers")),
            "command `layer.linkLayers` is not available right now: select two or more layers to link");
}

TEST(Reverse, DealsTheLayersBackIntoTheirSlots) {
  Doc t({test::pixel_layer("A"), test::pixel_layer("X"), test::group_layer("G", {test::pixel_layer("g1")}),
         test::pixel_layer("B")});
  t.choose({"A", "B"});
  ASSERT_TRUE(t.run("layer.arrange.reverse"));
  EXPECT_EQ(t.names(t.document().layers), (std::vector<std::string>{"B", "X", "G", "A"}));
  EXPECT_EQ(t.last_step(), "Reverse");
  // Slots may lie in different lists: g1 takes A's top-level slot and A becomes the child of G.
  t.choose({"g1", "A"});
  ASSERT_TRUE(t.run("layer.arrange.reverse"));
  EXPECT_EQ(t.names(t.document().layers), (std::vector<std::string>{"B", "X", "G", "g1"}));
  EXPECT_EQ(t.names(t.document().layer(t.id("G"))->content.group()->children), (std::vector<std::string>{"A"}));
  // A is inside G by now, and a group chosen with its own child counts as the group alone, so only
  // one layer is left.
  t.choose({"G", "A"});
  EXPECT_EQ(error_of(t.run("layer.arrange.reverse")), "select two or more layers to reverse");

  Doc bg({test::pixel_layer("A")}, true);
  bg.choose({"Background", "A"});
  EXPECT_EQ(error_of(bg.run("layer.arrange.reverse")),
            "the Background layer stays at the bottom of the stack (Layer \u203a New \u203a Layer from Background "
            "makes it a normal layer)");
}

}  // namespace
}  // namespace ostrel::engine
