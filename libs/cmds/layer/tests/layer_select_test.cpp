#include "layer_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace test;
using namespace cmds;
using namespace cmds::layer_multi_cmds;

// Bottom first: A, B, G (collapsed: g1, g2), A (a second "A"), Top.
struct Panel : ::testing::Test {
  Panel() {
    doc::Document d = test::document_with({"A", "B"});
    d.layers.push_back(test::group_layer("G", {test::pixel_layer("g1"), test::pixel_layer("g2")}));
    d.layers.push_back(test::pixel_layer("A"));
    d.layers.push_back(test::pixel_layer("Top"));
    session.add_document(std::move(d), std::nullopt);
  }
  const DocState& state() { return *session.active_doc(); }
  LayerId id(std::string_view name) { return test::id_of(state().document(), name); }
  LayerId upper_a() { return state().document().layers[3].id; }
  Ids chosen() { return state().selected_layers(); }
  EngineResult<Value> run(std::string_view command, Value params = Value::object()) {
    return session.execute(command, std::move(params));
  }
  Session session;
};

using test::error_of;

TEST_F(Panel, SelectByNameChecksItsParamsInOrder) {
  struct Case {
    Value params;
    std::string error;
  };
  const std::string pre = "invalid parameters for `layer.select`: ";
  const Case cases[] = {
      {{{"name", "A"}, {"layer", 1}}, pre + "use either `layer` or `name`, not both"},
      {{{"name", 3}}, pre + "`name` must be a string"},
      {{{"name", "A"}, {"occurrence", nullptr}}, pre + "`occurrence` must be a non-negative integer"},
      {{{"name", "A"}}, pre + "multiple layers named `A`; specify `occurrence`"},
      {{{"name", "Nope"}, {"occurrence", 0}}, pre + "no layer named `Nope` at occurrence 0"},
      {{{"name", "a"}}, pre + "no layer named `a` at occurrence 0"},
      {{{"name", "A"}, {"occurrence", 2}}, pre + "no layer named `A` at occurrence 2"},
      {{{"occurrence", 1}}, pre + "`occurrence` requires `name`"},
      {Value::object(), pre + "needs `layer` or `name`"},
      {{{"layer", nullptr}}, pre + "needs `layer` or `name`"},
      {{{"layer", 999999}}, "no such layer"},
      {{{"layer", "B"}, {"mode", "sideways"}}, pre + "unknown mode `sideways`"},
  };
  const std::uint64_t revision = state().revision;
  for (const Case& c : cases) {
    EXPECT_TRUE(error_of(run("layer.select", c.params)).starts_with(c.error)) << c.params.dump() << " "
                                                                             << error_of(run("layer.select", c.params));
  }
  EXPECT_EQ(state().revision, revision);
}

TEST_F(Panel, SelectByNameOccurrenceAndByLayerIgnoringCase) {
  auto r = run("layer.select", {{"name", "A"}, {"occurrence", 1}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"selected", {upper_a().value}}}));
  // A mode that is no string is refused; the `layer` parameter matches names ignoring case.
  EXPECT_EQ(error_of(run("layer.select", {{"layer", "b"}, {"mode", 3}})),
            "invalid parameters for `layer.select`: `mode` must be a string, not 3");
  EXPECT_EQ(state().active, upper_a());
  r = run("layer.select", {{"layer", "b"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(chosen(), (Ids{id("B")}));
  EXPECT_EQ(state().active, id("B"));
}

TEST_F(Panel, ModesAddToggleRemoveAndTheirFloor) {
  ASSERT_TRUE(run("layer.select", {{"layer", id("B").value}}));
  ASSERT_TRUE(run("layer.select", {{"layer", id("Top").value}, {"mode", "add"}}));
  EXPECT_EQ(chosen(), (Ids{id("B"), id("Top")}));
  EXPECT_EQ(state().active, id("Top"));
  // Removing the active layer makes the last one left active.
  ASSERT_TRUE(run("layer.select", {{"layer", id("Top").value}, {"mode", "toggle"}}));
  EXPECT_EQ(chosen(), (Ids{id("B")}));
  EXPECT_EQ(state().active, id("B"));
  for (const char* mode : {"toggle", "remove"}) {
    auto r = run("layer.select", {{"layer", id("B").value}, {"mode", mode}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Value{{"selected", {id("B").value}}}));
  }
  // Removing what is not selected changes nothing.
  ASSERT_TRUE(run("layer.select", {{"layer", id("Top").value}, {"mode", "remove"}}));
  EXPECT_EQ(chosen(), (Ids{id("B")}));
}

TEST_F(Panel, RangeFollowsTheRowsAndKeepsItsAnchor) {
  ASSERT_TRUE(run("layer.select", {{"layer", id("Top").value}}));
  // The collapsed group is one row: its children are not selected.
  ASSERT_TRUE(run("layer.select", {{"layer", id("B").value}, {"mode", "range"}}));
  EXPECT_EQ(chosen(), (Ids{id("B"), id("G"), upper_a(), id("Top")}));
  // A second range from the same anchor replaces the first.
  ASSERT_TRUE(run("layer.select", {{"layer", upper_a().value}, {"mode", "range"}}));
  EXPECT_EQ(chosen(), (Ids{upper_a(), id("Top")}));
  EXPECT_EQ(state().anchor, id("Top"));
  // A target inside the collapsed group ranges over every row, children included.
  ASSERT_TRUE(run("layer.select", {{"layer", id("g2").value}, {"mode", "range"}}));
  EXPECT_EQ(chosen(), (Ids{id("G"), id("g2"), upper_a(), id("Top")}));
}

TEST_F(Panel, SelectAllDeselectFindAndTheRevision) {
  DocState& s = *session.active_doc();
  s.saved_revision = s.revision;
  auto r = run("select.allLayers");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Value{{"selected", 7}}));
  EXPECT_FALSE(state().dirty());
  EXPECT_EQ(state().damage, (Damage{true, {}}));
  EXPECT_EQ(state().history.entries().size(), 1u);

  ASSERT_TRUE(run("select.deselectLayers"));
  EXPECT_TRUE(chosen().empty());
  EXPECT_FALSE(state().active);
  EXPECT_FALSE(state().anchor);

  r = run("select.findLayers", {{"name", "G"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Value{{"selected", {id("G").value, id("g1").value, id("g2").value}}}));
  EXPECT_EQ(state().active, id("g2"));
  r = run("select.findLayers", {{"name", ""}});
  EXPECT_EQ(r->at("selected").size(), 7u);
  EXPECT_EQ(error_of(run("select.findLayers", {{"name", "ZZ"}})), "no layer name contains \"zz\"");
  EXPECT_EQ(error_of(run("select.findLayers", {{"name", 1}})),
            "invalid parameters for `select.findLayers`: missing `name`");
  EXPECT_EQ(error_of(run("select.findLayers", Value::object())),
            "invalid parameters for `select.findLayers`: missing `name`");
}

TEST(SelectAll, OnlyABackgroundIsNothingToSelect) {
  Session session;
  session.add_document(doc::Document::with_background("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8,
                                                       color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                       std::nullopt);
  EXPECT_EQ(error_of(session.execute("select.allLayers", Value::object())), "there are no layers to select");
}

TEST_F(Panel, SelectLinked) {
  EXPECT_EQ(error_of(run("layer.selectLinkedLayers")),
            "command `layer.selectLinkedLayers` is not available right now: the selected layers are not linked");
  doc::Document d = state().document();
  d.layer_mut(id("Top"))->link_group = 7;
  d.layer_mut(id("g1"))->link_group = 7;
  d.layer_mut(id("B"))->link_group = 8;
  session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  ASSERT_TRUE(session.select_layer(id("Top")));
  auto r = run("layer.selectLinkedLayers");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Value{{"selected", 2}}));
  EXPECT_EQ(chosen(), (Ids{id("g1"), id("Top")}));
  EXPECT_EQ(state().active, id("Top"));
  EXPECT_EQ(with_links(state().document().layers, {id("g1")}), (Ids{id("g1"), id("Top")}));
  EXPECT_EQ(link_groups(state().document().layers, {id("B"), id("Top"), id("g1")}), (std::vector<std::uint64_t>{7, 8}));
}

TEST_F(Panel, NavigationFollowsThePanelRows) {
  struct Case {
    const char* from;
    const char* command;
    const char* to;
    Ids selected;  // empty: just the row moved to
  };
  const Case cases[] = {
      {"g1", "layer.selectAbove", "A", {}},  // a collapsed group's child stands on the group's row
      {"g1", "layer.selectBelow", "B", {}},
      {"A", "layer.selectBelow", "A", {}},  // the last row stays
      {"Top", "layer.selectAbove", "Top", {}},
      {"B", "layer.selectTop", "Top", {}},
      {"Top", "layer.selectBottom", "A", {}},
  };
  for (const Case& c : cases) {
    const LayerId from = std::string_view(c.from) == "A" && std::string_view(c.command) != "layer.selectBelow"
                             ? upper_a()
                             : id(c.from);
    ASSERT_TRUE(session.select_layer(from));
    auto r = run(c.command);
    ASSERT_TRUE(r) << c.command;
    const LayerId to = std::string_view(c.to) == "A" && std::string_view(c.from) == "g1" ? upper_a() : id(c.to);
    EXPECT_EQ(r->at("layer"), to.value) << c.from << " " << c.command;
  }
  // Adding keeps the anchor, so a range afterwards extends from it.
  ASSERT_TRUE(session.select_layer(id("B")));
  auto r = run("layer.addAboveToSelection");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Value{{"layer", id("G").value}, {"selected", {id("B").value, id("G").value}}}));
  EXPECT_EQ(state().anchor, id("B"));
  ASSERT_TRUE(run("layer.select", {{"layer", id("Top").value}, {"mode", "range"}}));
  EXPECT_EQ(chosen(), (Ids{id("B"), id("G"), upper_a(), id("Top")}));
}

TEST_F(Panel, SetSelectionChecksEveryIdFirst) {
  const Ids before = chosen();
  auto r = set_selection(session, {id("A"), LayerId{424242}}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.error().message(), "no such layer LayerId(424242)");
  EXPECT_EQ(chosen(), before);
  ASSERT_TRUE(set_selection(session, {id("A"), id("B")}, std::nullopt, std::nullopt));
  EXPECT_EQ(state().active, id("B"));
  EXPECT_EQ(state().anchor, id("B"));
  ASSERT_TRUE(set_selection(session, {id("A")}, id("Top"), std::nullopt));
  EXPECT_EQ(chosen(), (Ids{id("A"), id("Top")}));
}

TEST(LayerBounds, GroupsUniteAndEmptyIsNone) {
  doc::Layer g = test::group_layer("G", {test::painted_layer("a", {0, 0, 10, 10}),
                                         test::painted_layer("b", {20, 20, 30, 30})});
  EXPECT_EQ(layer_bounds(g), (geom::Rect{0, 0, 30, 30}));
  EXPECT_FALSE(layer_bounds(test::pixel_layer("empty")));
  EXPECT_FALSE(layer_bounds(test::group_layer("none", {})));
}

TEST(DedupMoves, FirstMoveAndNoChildOfAMovingGroup) {
  doc::Document d = test::document_with({"a"});
  d.layers.push_back(test::group_layer("g", {test::pixel_layer("c")}));
  const LayerId a = test::id_of(d, "a"), g = test::id_of(d, "g"), c = test::id_of(d, "c");
  EXPECT_EQ(dedup_moves(d.layers, {{a, 5, 0}, {a, 9, 9}, {c, 1, 1}, {g, 2, 2}}),
            (std::vector<Move>{{a, 5, 0}, {g, 2, 2}}));
}

TEST(MoveLayers, PositionLocksRefuseRealMovesOnly) {
  doc::Document d = test::document_with({});
  d.layers.push_back(test::group_layer("g", {test::painted_layer("c", {0, 0, 4, 4})}));
  d.layers.back().locks.position = true;
  const LayerId c = test::id_of(d, "c");
  const doc::Document reference = d;
  EXPECT_TRUE(move_layers(d, reference, {{c, 0, 0}}));
  EXPECT_EQ(move_layers(d, reference, {{c, 1, 0}}).error().message(), "layer \"c\" is position-locked");
  d.layers.back().locks.position = false;
  ASSERT_TRUE(move_layers(d, reference, {{c, 3, 2}}));
  EXPECT_EQ(layer_bounds(*d.layer(c)), (geom::Rect{3, 2, 7, 6}));
}

}  // namespace
}  // namespace ostrel::engine
