// Rasterizing fill content and vector masks, one layer or all, each run one undo step.
#include <gtest/gtest.h>

#include <memory>

#include "extra_test_support.hpp"
#include "ostrel/engine/render_authorization.hpp"

namespace ostrel::cmds::extra_test {
namespace {

// Builds a solid colour fill that also carries records of other fill kinds and of smart objects.
// After rasterizing, just the outermost two, luni and lsct, may remain.
doc::Layer fill_layer(std::string name, std::array<float, 4> rgb) {
  doc::Layer layer(std::move(name),
                   doc::LayerContent(doc::Fill(color::Color{color::ColorMode::Rgb, rgb, 1})));
  layer.psd_blocks = {block("luni"), block("SoCo"), block("GdFl"), block("PtFl"),
                      block("PlLd"), block("SoLE"), block("SoLd"), block("lsct")};
  return layer;
}

// A square vector mask over (0, 0)–(4, 4).
doc::vector::VectorMask square_mask() {
  doc::vector::VectorMask mask;
  doc::vector::Subpath sub;
  // The first element spells out std::pair so that the list has a deducible type; the other braces
  // then convert to it. The corners go round the square in order, since the path joins
  // neighbouring knots.
  for (auto [x, y] : {std::pair{0.0, 0.0}, {4.0, 0.0}, {4.0, 4.0}, {0.0, 4.0}})
    sub.knots.push_back(doc::vector::Knot::corner({x, y}));
  sub.closed = true;
  mask.path.subpaths.push_back(std::move(sub));
  return mask;
}

TEST(RasterizeFill, ContentBecomesFullStrengthPixelsAndTheLayerKeepsItsLook) {
  Session s;
  doc::Document d("D", 12, 10, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = fill_layer("Fill", {0, 0, 1, 0});
  layer.opacity = 0.5f;
  layer.blend = color::blend::BlendMode::Multiply;
  // A mask that hides everything makes the layer invisible. The pixels must be filled all the
  // same, because the mask is kept as a mask and not applied to them.
  layer.mask = doc::LayerMask::hide_all();
  layer.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>({}));
  d.layers.push_back(std::move(layer));
  open(s, std::move(d));
  const doc::LayerId id = id_of(doc_of(s), "Fill");
  EXPECT_EQ(run(s, "layer.rasterize.fillContent"), (Value{{"layer", id.value}, {"layers", {id.value}}}));
  EXPECT_EQ(label(s), "Rasterize Fill Content");
  const doc::Layer& out = layer_named(s, "Fill");
  ASSERT_NE(out.content.raster(), nullptr);
  // A fill has no bounds of its own, so its pixels take the whole canvas. Unequal sides, 12 and
  // 10, would expose swapped axes.
  EXPECT_EQ(out.content.raster()->content_bounds(), (geom::Rect{0, 0, 12, 10}));
  // The last pixel of the canvas is blue with alpha 1, despite the opacity of 0.5 and the hiding
  // mask: both still act on the layer afterwards.
  EXPECT_EQ(pixel(*out.content.raster(), 11, 9), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(out.opacity, 0.5f);
  EXPECT_EQ(out.blend, color::blend::BlendMode::Multiply);
  EXPECT_TRUE(out.mask);
  EXPECT_EQ(out.effects.items.size(), 1u);
  EXPECT_EQ(block_keys(out), (std::vector<std::string>{"luni", "lsct"}));

  // A Duotone document's fill becomes grey pixels with alpha.
  Session duo;
  doc::Document dd("D", 4, 4, color::ColorMode::Duotone, color::SampleType::U8);
  dd.layers.push_back(fill_layer("Fill", {1, 1, 1, 0}));
  open(duo, std::move(dd));
  // The general command accepts fill layers as well, so this conversion does not need the one made
  // for fill content.
  run(duo, "layer.rasterize.layer");
  EXPECT_EQ(layer_named(duo, "Fill").content.raster()->format(),
            (color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, true}));
}

TEST(RasterizeFamily, KindsDecideWhatIsConverted) {
  Session s;
  doc::Document d("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer pixels = engine::test::pixel_layer("Pixels");
  // The layer is already made of pixels, so its vector mask is the one thing left to rasterize.
  pixels.vector_mask = square_mask();
  d.layers.push_back(std::move(pixels));
  d.layers.push_back(engine::test::pixel_layer("Plain"));
  d.layers.push_back(engine::test::pixel_layer("Plain2"));
  open(s, std::move(d));
  activate(s, "Pixels");
  EXPECT_EQ(error(s, "layer.rasterize.type"), "the layer is not a type layer");
  run(s, "layer.rasterize.layer");
  EXPECT_FALSE(layer_named(s, "Pixels").vector_mask);
  EXPECT_TRUE(layer_named(s, "Pixels").mask) << "the vector mask became the layer mask";

  // Neither layer has live content or a vector mask, so a command aimed at them has no work and
  // reports an error.
  select_layers(s, {"Plain", "Plain2"});
  EXPECT_EQ(error(s, "layer.rasterize.layer"), "none of the selected layers has anything to rasterize");
  EXPECT_EQ(error(s, "layer.rasterize.smartObject"), "none of the selected layers is a smart layer");
  const std::size_t n = steps(s);
  // Unlike the commands for selected layers, the run over all layers treats having no work as
  // success: it returns a count of 0 and adds no history step. "Pixels" no longer counts, because
  // its vector mask was converted above.
  EXPECT_EQ(run(s, "layer.rasterize.allLayers"), (Value{{"rasterized", 0}}));
  EXPECT_EQ(steps(s), n);
}

TEST(RasterizeFamily, AllLayersIsOneStepAndAFailureUndoesTheRun) {
  // Called once for each session, so the failing run starts from a document that the successful
  // one has not touched.
  auto document = [] {
    doc::Document d("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(fill_layer("F1", {1, 0, 0, 0}));
    doc::Layer masked = fill_layer("F2", {0, 1, 0, 0});
    masked.vector_mask = square_mask();
    // Placing this layer in a group makes the run descend into the tree. It needs two conversions,
    // its fill and its vector mask.
    d.layers.push_back(engine::test::group_layer("G", {std::move(masked)}));
    return d;
  };
  Session s;
  open(s, document());
  const std::size_t n = steps(s);
  // The count is of layers, not conversions: F1 has one and F2 has two, which makes 2 and not 3.
  EXPECT_EQ(run(s, "layer.rasterize.allLayers"), (Value{{"rasterized", 2}}));
  EXPECT_EQ(steps(s), n + 1);
  EXPECT_EQ(label(s), "Rasterize Fill Content");
  EXPECT_FALSE(layer_named(s, "F2").vector_mask);
  ASSERT_TRUE(s.undo());
  EXPECT_TRUE(layer_named(s, "F1").content.fill());

  // The vector mask of the second layer is refused after the first conversions were made.
  Session refused;
  open(refused, document());
  // A full copy, so the comparison after the failure covers the whole layer tree and not just the
  // layer that was refused.
  const doc::Document before = doc_of(refused);
  refused.command_hook = std::make_shared<const engine::CommandHookFn>(
      [](std::string_view id, const Value&) -> std::expected<void, engine::EngineError> {
        if (id == "layer.rasterize.vectorMask")
          return std::unexpected(engine::EngineError::failed("refused"));
        return {};
      });
  EXPECT_EQ(error(refused, "layer.rasterize.allLayers"), "refused");
  EXPECT_EQ(doc_of(refused), before);
  // The count taken from the first session is valid here because both sessions were opened in the
  // same way.
  EXPECT_EQ(steps(refused), n);
  EXPECT_TRUE(refused.active_doc()->history.redo_entries().empty());
}

}  // namespace
}  // namespace ostrel::cmds::extra_test
