/*
 * Runs two layer commands through `Session::execute`, one making a layer the Background and one
 * editing a mask's density and feather, and checks the replies and the document left behind. Each
 * test builds its document by hand, moves it into the session and afterwards reads it back through
 * `active_doc()`. Refusals are compared as whole strings, so a reworded message fails here.
 */
#include "ostrel/doc/layer_mask.hpp"
#include "layer_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace test;

TEST(BackgroundFromLayer, FlattensOverTheBackgroundColourAtTheBottom) {
  Session session;
  doc::Document d("D", 8, 8, color::ColorMode::Indexed, color::SampleType::U8);
  d.layers.push_back(test::pixel_layer("Below"));
  d.layers.push_back(test::group_layer("G", {test::painted_layer("Art", {0, 0, 4, 4}), test::pixel_layer("g2")}));
  doc::Layer* art = &d.layers[1].content.group()->children[0];
  art->visible = false;
  art->opacity = 0.5f;
  art->label = doc::LabelColor::Blue;
  // `art` points into `d`, so the id is copied out before the document is moved into the session.
  // It later finds the layer again in its new place.
  const LayerId id = art->id;
  session.add_document(std::move(d), std::nullopt);
  session.tools.background = {0, 1, 0, 1};
  // With no `layer` given the command takes the active layer, here the group that was pushed last.
  EXPECT_EQ(error_of(session.execute("layer.new.backgroundFromLayer", Value::object())),
            "command `layer.new.backgroundFromLayer` is not available right now: a Group layer can't become the "
            "Background");
  // A pixel layer has to be active before the parameter checks, or the group's refusal would come
  // first.
  ASSERT_TRUE(session.select_layer(session.active_doc()->document().layers[0].id));

  EXPECT_EQ(error_of(session.execute("layer.new.backgroundFromLayer", {{"layer", "3"}})),
            "invalid parameters for `layer.new.backgroundFromLayer`: `layer` must be a layer id");
  // The named layer wins over the selected one, and it may sit inside a group.
  auto r = session.execute("layer.new.backgroundFromLayer", {{"layer", id.value}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"layer", id.value}}));
  const doc::Document& now = session.active_doc()->document();
  const doc::Layer& bg = now.layers.front();
  EXPECT_EQ(bg.id, id);
  EXPECT_EQ(bg.name, "Background");
  EXPECT_FALSE(bg.visible);
  EXPECT_TRUE(bg.locks.transparency && bg.locks.position && !bg.locks.pixels);
  EXPECT_EQ(bg.opacity, 1.0f);
  EXPECT_EQ(bg.label, doc::LabelColor::None);
  // The document is Indexed, yet the flattened raster is RGBA8.
  EXPECT_EQ(bg.content.raster()->format(), test::RGBA8);
  float px[4];
  bg.content.raster()->read_pixel(1, 1, px);  // the art at half opacity over green
  // Half of the art plus half of the green background: red is 0.5 × 1 + 0.5 × 0 and green is 0.5 ×
  // 0 + 0.5 × 1.
  EXPECT_NEAR(px[0], 0.5f, 0.01f);
  EXPECT_NEAR(px[1], 0.5f, 0.01f);
  EXPECT_EQ(px[3], 1.0f);
  // This pixel lies outside the 4 × 4 art, so only the background colour shows.
  bg.content.raster()->read_pixel(7, 7, px);
  EXPECT_EQ(px[1], 1.0f);
  EXPECT_EQ(px[3], 1.0f);
  // The new Background at the front moves "Below" to index 1 and the group to index 2, and the
  // group has lost one of its two children.
  EXPECT_EQ(now.layers[2].content.group()->children.size(), 1u);
  EXPECT_EQ(session.active_doc()->selected_layers(), std::vector<LayerId>{id});
  EXPECT_EQ(error_of(session.execute("layer.new.backgroundFromLayer", Value::object())),
            "command `layer.new.backgroundFromLayer` is not available right now: the document already has a "
            "Background layer");
}

TEST(LayerMaskEdit, DensityAndFeatherOnly) {
  Session session;
  doc::Document d = test::document_with({"M", "Plain"});
  d.layers[0].mask = doc::LayerMask{};
  d.layers[0].mask->surface = raster::Surface(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  const std::uint64_t doc_id = d.id;
  session.add_document(std::move(d), std::nullopt);
  const LayerId m = session.active_doc()->document().layers[0].id;
  ASSERT_TRUE(session.select_layer(m));
  const std::string pre = "invalid parameters for `layer.layerMask.edit`: ";
  struct Case {
    Value params;
    std::string error;
  };
  // Each row breaks one rule. Layer names are refused even where such a layer exists, and a layer
  // id alone is not an edit.
  const Case cases[] = {
      {Value(), pre + "params must be an object"},
      {{{"density", 100.5}}, pre + "`density` must be a finite number within 0..100"},
      {{{"density", "50"}}, pre + "`density` must be a finite number within 0..100"},
      {{{"feather", -1}}, pre + "`feather` must be a finite number within 0..1000"},
      {{{"layer", 4}}, pre + "density or feather is required"},
      {{{"density", 5}, {"document", doc_id + 1000}}, pre + "the target document is no longer active"},
      {{{"density", 5}, {"layer", "M"}}, pre + "`layer` must be an unsigned layer id"},
      {{{"density", 5}, {"layer", "Plain"}}, pre + "`layer` must be an unsigned layer id"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(session.execute("layer.layerMask.edit", c.params)), c.error) << c.params.dump();

  // Density is a percentage in the command and a fraction in the mask: the untouched default reads
  // back as 100.0, and 50 is stored as 0.5.
  auto r = session.execute("layer.layerMask.edit", {{"feather", 12.5}, {"document", doc_id}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"layer", m.value}, {"density", 100.0}, {"feather", 12.5}}));
  ASSERT_TRUE(session.execute("layer.layerMask.edit", {{"density", 50}}));
  const std::size_t steps = session.active_doc()->history.entries().size();
  // Setting the value the mask already has succeeds but adds no history entry.
  ASSERT_TRUE(session.execute("layer.layerMask.edit", {{"density", 50}}));
  EXPECT_EQ(session.active_doc()->history.entries().size(), steps);
  EXPECT_EQ(session.active_doc()->document().layers[0].mask->density, 0.5f);
  EXPECT_EQ(session.active_doc()->history.entries().back(), "Edit Layer Mask");
  const LayerId plain = session.active_doc()->document().layers[1].id;
  EXPECT_EQ(error_of(session.execute("layer.layerMask.edit", {{"density", 5}, {"layer", plain.value}})),
            pre + "the target layer has no pixel mask");
}

}  // namespace
}  // namespace ostrel::engine
