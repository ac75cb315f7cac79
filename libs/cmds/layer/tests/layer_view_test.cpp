/*
 * Checks the commands behind a layer panel: listing the tree, colouring labels and opening or
 * closing groups. Panel supplies one small nested document, and each test runs commands on it by
 * way of OneDoc and compares the returned JSON with the document's state. History and revision
 * counts are compared as well, since some of these commands must leave no step behind.
 */
#include "layer_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace test;
using namespace cmds::layer_multi_cmds;

// Bottom first: P (painted), G (hidden, collapsed: g1, H (open: h1)).
struct Panel : OneDoc {
  Panel() : OneDoc(stack()) {}
  static doc::Document stack() {
    doc::Document d = rgb_document(32, false);
    d.layers.push_back(test::painted_layer("P", {2, 3, 6, 9}));
    doc::Layer h = test::group_layer("H", {test::pixel_layer("h1")});
    h.content.group()->expanded = true;
    d.layers.push_back(test::group_layer("G", {test::pixel_layer("g1"), std::move(h)}));
    d.layers.back().visible = false;
    return d;
  }
};

TEST(LayerList, TreeAndFlatForms) {
  Panel t;
  ASSERT_TRUE(t.session.select_layer(t.id("P")));
  auto r = t.run("layer.list");
  ASSERT_TRUE(r) << r.error().message();
  // The list runs top first, the reverse of the document's order, so G is at 0 and P at 1. h1
  // reports its own flag, visible, although G around it is hidden.
  const Value& g = r->at("layers")[0];
  EXPECT_EQ(g.at("name"), "G");
  EXPECT_EQ(g.at("kind"), "Group");
  EXPECT_EQ(g.at("visible"), false);
  EXPECT_EQ(g.at("children")[0].at("name"), "H");
  EXPECT_EQ(g.at("children")[0].at("children")[0].at("visible"), true);
  const Value& p = r->at("layers")[1];
  // The whole object is compared, so an extra key would fail as well. Bounds are x, y, width and
  // height: the edges 2, 3, 6, 9 become 2, 3, 4, 6.
  EXPECT_EQ(p, (Value{{"id", t.id("P").value}, {"name", "P"}, {"kind", "Pixel"}, {"visible", true},
                      {"bounds", {2, 3, 4, 6}}, {"selected", true}, {"active", true}}));
  EXPECT_EQ(r->at("activeLayer"), t.id("P").value);

  r = t.run("layer.list", {{"flat", true}});
  std::vector<std::string> names;
  for (const Value& row : r->at("layers")) names.push_back(row.at("name").get<std::string>());
  // Each group comes before its children, and G's rows are listed although it is collapsed. Row 2
  // is h1, inside G and H, hence depth 2.
  EXPECT_EQ(names, (std::vector<std::string>{"G", "H", "h1", "g1", "P"}));
  EXPECT_EQ(r->at("layers")[2].at("depth"), 2);
  EXPECT_EQ(r->at("layers")[2].at("parent"), t.id("H").value);
  EXPECT_EQ(r->at("layers")[0].at("parent"), Value());
  EXPECT_EQ(r->at("layers")[3].at("bounds"), Value());

  EXPECT_EQ(error_of(t.run("layer.list", {{"flat", "yes"}})), "invalid parameters for `layer.list`: `flat` must be true or false");
  EXPECT_EQ(error_of(t.run("layer.list", {{"document", 3}})), "no document at index 3");
  EXPECT_EQ(error_of(t.run("layer.list", {{"document", "0"}})), "invalid parameters for `layer.list`: `document` must be an index");
}

TEST(LayerList, StopsAtTwoHundredAndFiftySixLevels) {
  doc::Layer deep = test::pixel_layer("leaf");
  // 300 groups and the leaf make 301 levels with one layer each. The flat list has a row per level
  // and is cut at 256 without an error.
  for (int i = 0; i < 300; ++i) deep = test::group_layer("n", {std::move(deep)});
  Session session;
  doc::Document d("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(std::move(deep));
  session.add_document(std::move(d), std::nullopt);
  auto r = session.execute("layer.list", {{"flat", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("layers").size(), 256u);
}

TEST(LabelColor, GroupsIncludeDescendantsAndNoChangeIsNoStep) {
  Panel t;
  const std::string pre = "invalid parameters for `layer.setLabelColor`: ";
  const std::string colour_error = pre +
      "`color` must be a layer colour id (none, red, orange, yellow, green, seafoam, blue, indigo, magenta, fuchsia, "
      "violet, gray)";
  EXPECT_EQ(error_of(t.run("layer.setLabelColor", {{"color", "Red"}})), colour_error);
  EXPECT_EQ(error_of(t.run("layer.setLabelColor", {{"color", "red"}, {"layer", nullptr}})),
            pre + "`layer` must be an unsigned integer");

  // h1 is reached twice, as a chosen layer and through G, but must be listed and coloured once.
  // Unlike layer.list, the result runs bottom first, so g1 comes before H.
  ASSERT_TRUE(set_selection(t.session, {t.id("G"), t.id("h1")}, std::nullopt, std::nullopt));
  auto r = t.run("layer.setLabelColor", {{"color", "red"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Value{{"color", "red"},
                       {"layers", {t.id("G").value, t.id("g1").value, t.id("H").value, t.id("h1").value}},
                       {"changed", true}}));
  EXPECT_EQ(t.layer("h1").label, doc::LabelColor::Red);
  EXPECT_EQ(t.session.active_doc()->damage, (Damage{true, {}}));
  const std::size_t steps = t.session.active_doc()->history.entries().size();
  EXPECT_EQ(t.run("layer.setLabelColor", {{"color", "red"}})->at("changed"), false);
  EXPECT_EQ(t.session.active_doc()->history.entries().size(), steps);
  // One undo takes back the whole colouring, including g1, which was coloured only as a child of
  // G.
  ASSERT_TRUE(t.session.undo());
  EXPECT_EQ(t.layer("g1").label, doc::LabelColor::None);
}

TEST(SetExpanded, TogglesOneOrAllWithoutAStep) {
  Panel t;
  DocState& s = *t.session.active_doc();
  // Makes the current revision the saved one, so that dirty() at the end tells whether anything
  // since then counted as a change to save.
  s.saved_revision = s.revision;
  const std::uint64_t revision = s.revision;
  ASSERT_TRUE(t.session.select_layer(t.id("G")));
  // Without parameters the selected group is flipped. Only G is counted, because H inside it is
  // not touched.
  EXPECT_EQ(*t.run("layer.setExpanded"), (Value{{"expanded", true}, {"groups", 1}}));
  EXPECT_TRUE(t.layer("G").content.group()->expanded);
  // Some group is open: all of them close.
  EXPECT_EQ(*t.run("layer.setExpanded", {{"all", true}}), (Value{{"expanded", false}, {"groups", 2}}));
  EXPECT_FALSE(t.layer("H").content.group()->expanded);
  EXPECT_EQ(*t.run("layer.setExpanded", {{"all", true}, {"expanded", true}}), (Value{{"expanded", true}, {"groups", 2}}));
  EXPECT_EQ(t.session.active_doc()->history.entries().size(), 1u);
  EXPECT_EQ(t.session.active_doc()->revision, revision + 1);  // the select_layer above, not the expansion
  EXPECT_FALSE(t.session.active_doc()->dirty());

  const std::string pre = "invalid parameters for `layer.setExpanded`: ";
  // `layer` is checked even when `all` is set, so a layer that is not a group is refused and not
  // ignored.
  EXPECT_EQ(error_of(t.run("layer.setExpanded", {{"all", true}, {"layer", t.id("P").value}})),
            pre + "layer " + std::to_string(t.id("P").value) + " is not a group");
  EXPECT_EQ(error_of(t.run("layer.setExpanded", {{"expanded", 1}})), pre + "`expanded` must be true or false");
  EXPECT_EQ(error_of(t.run("layer.setExpanded", {{"layer", "G"}})), pre + "`layer` must be a layer id");
}

}  // namespace
}  // namespace ostrel::engine
