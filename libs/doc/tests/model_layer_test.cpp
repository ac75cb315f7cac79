/*
 * Covers a single Layer: its defaults, which surface counts as its pixels, the numbering of the
 * content kinds, and the difference between copying and duplicating. A copy keeps the ids and
 * shares tiles until one side is written. A duplicate draws new ids for the whole subtree, parent
 * first and children from the bottom up. The tests on exact ids read NEXT_ID just before the call,
 * so nothing else may draw an id in between.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "model_samples.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::doc {
namespace {

using namespace model_samples;

TEST(ModelLayer, NewHasTheDefaults) {
  const std::uint64_t before = draw_id();
  const Layer l("Layer 1", LayerContent(raster::Surface(rgba8())));
  EXPECT_GT(l.id.value, before);
  EXPECT_EQ(l.name, "Layer 1");
  EXPECT_TRUE(l.visible);
  EXPECT_EQ(l.locks, Locks{});
  EXPECT_EQ(l.blend, color::blend::BlendMode::Normal);
  EXPECT_EQ(l.opacity, 1.0f);
  EXPECT_EQ(l.fill_opacity, 1.0f);
  EXPECT_FALSE(l.clipped);
  EXPECT_FALSE(l.mask || l.vector_mask || l.psd_id || l.fill_cache || l.link_group || l.video);
  EXPECT_TRUE(l.effects.enabled);
  EXPECT_TRUE(l.effects.items.empty());
  EXPECT_EQ(l.label, LabelColor::None);
  EXPECT_TRUE(l.psd_blocks.empty());
  EXPECT_EQ(l.excluded_channels, 0u);
  EXPECT_TRUE(l.blend_if.ranges.empty());
  EXPECT_EQ(l.advanced, AdvancedBlending{});
  // These two flags start out on, so value-initializing the struct must not be taken to mean all
  // false.
  EXPECT_TRUE(l.advanced.blend_clipped && l.advanced.transparency_shapes);
}

TEST(ModelLayer, RasterStartsEmptyWithZeroDefaultPixel) {
  struct Case {
    PixelFormat format;
    std::size_t default_bytes;
  };
  // The default pixel has one sample per channel: Rgb with alpha at one byte is 4, Cmyk without
  // alpha at two bytes is 8, and Grayscale with alpha at four bytes is 8.
  const Case cases[] = {
      {{ColorMode::Rgb, SampleType::U8, true}, 4},
      {{ColorMode::Cmyk, SampleType::U16, false}, 8},
      {{ColorMode::Grayscale, SampleType::F32, true}, 8},
  };
  for (const Case& c : cases) {
    const Layer l = Layer::raster("Background", c.format);
    const raster::Surface* s = l.surface();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->format(), c.format);
    // Copied into a vector so that size and contents are compared together.
    EXPECT_EQ(std::vector<std::uint8_t>(s->default_bytes().begin(), s->default_bytes().end()),
              std::vector<std::uint8_t>(c.default_bytes, 0));
    EXPECT_TRUE(s->tiles().empty());
  }
}

TEST(ModelLayer, SurfaceIsThePixelsOrTheRenderedCache) {
  const Layer raster = raster_layer("R", {0, 0, 4, 4});
  // The address is compared, so surface() has to hand out the layer's own storage and not a copy.
  EXPECT_EQ(raster.surface(), raster.content.raster());

  TextLayer unrendered;
  // Text, shape and smart layers have a surface only once a rendered cache exists, so callers must
  // expect null.
  EXPECT_EQ(Layer("T", LayerContent(unrendered)).surface(), nullptr);
  const Layer text("T", LayerContent(text_content()));
  EXPECT_EQ(text.surface(), &*text.content.text()->cache);
  const Layer shape("S", LayerContent(shape_content()));
  EXPECT_EQ(shape.surface(), &*shape.content.shape()->cache);
  vector::ShapeLayer bare_shape;
  EXPECT_EQ(Layer("S", LayerContent(bare_shape)).surface(), nullptr);
  const Layer smart("O", LayerContent(smart_content(1)));
  EXPECT_EQ(smart.surface(), &*smart.content.smart()->cache);

  EXPECT_EQ(group_layer("G", {}).surface(), nullptr);
  EXPECT_EQ(Layer("A", LayerContent(adjust::Adjustment(adjust::Invert{}))).surface(), nullptr);
  Layer fill("F", LayerContent(Fill(rgb(1, 0, 0))));
  fill.fill_cache = FillCache{Fill(rgb(1, 0, 0)), painted({0, 0, 2, 2}, {1, 0, 0, 1})};
  EXPECT_EQ(fill.surface(), nullptr);  // the fill cache is not the layer's pixels
}

// The list is in the order the enum must have. A new content kind put in the middle would shift
// the numbers after it and fail here.
TEST(ModelLayer, ContentKindsFollowTheVariantOrder) {
  const std::vector<std::pair<LayerContent, const char*>> contents = {
      {LayerContent(raster::Surface()), "raster"},
      {LayerContent(GroupContent{}), "group"},
      {LayerContent(adjust::Adjustment()), "adjustment"},
      {LayerContent(Fill()), "fill"},
      {LayerContent(TextLayer{}), "text"},
      {LayerContent(vector::ShapeLayer{}), "shape"},
      {LayerContent(SmartObject{}), "smart"},
  };
  for (std::size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(contents[i].first.kind()), i);
    EXPECT_EQ(base::enum_name(contents[i].first.kind()), contents[i].second);
  }
}

TEST(ModelLayer, DuplicateDrawsFreshIdsInPreOrder) {
  Layer c0 = raster_layer("c0", {0, 0, 1, 1});
  c0.psd_id = 11;
  Layer c1 = raster_layer("c1", {0, 0, 1, 1});
  Layer c2 = group_layer("c2", {});
  c2.psd_id = 12;
  // The children are passed as copies, so the group holds layers with the same ids as the locals.
  Layer group = group_layer("G", {c0, c1, c2});
  group.psd_id = 10;
  group.link_group = 4;
  // A snapshot to show that duplicate() does not touch the layer it is called on.
  const Layer source = group;

  // The value the next draw will return; reading it does not use it up.
  const std::uint64_t next = NEXT_ID.load();
  const Layer dup = group.duplicate();
  EXPECT_EQ(group, source);  // the source is unchanged
  const auto& kids = dup.content.group()->children;
  ASSERT_EQ(kids.size(), 3u);
  // The group takes the first id and its children the following three in order.
  EXPECT_EQ(dup.id.value, next);
  EXPECT_EQ(kids[0].id.value, next + 1);
  EXPECT_EQ(kids[1].id.value, next + 2);
  EXPECT_EQ(kids[2].id.value, next + 3);
  // The sources carried psd_id 10, 11 and 12. It is dropped at each level, while link_group is
  // kept on the duplicated group.
  for (const Layer* l : {&dup, &kids[0], &kids[1], &kids[2]}) {
    EXPECT_FALSE(l->psd_id) << l->name;
  }
  EXPECT_EQ(dup.link_group, 4u);
  EXPECT_EQ(kids[0].name, "c0");
}

TEST(ModelLayer, ReassignIdsWalksNestedGroupsBottomSubtreeFirst) {
  Layer inner = group_layer("inner", {raster_layer("a", {0, 0, 1, 1}), raster_layer("b", {0, 0, 1, 1})});
  Layer outer = group_layer("outer", {std::move(inner), raster_layer("c", {0, 0, 1, 1})});
  const std::uint64_t next = NEXT_ID.load();
  outer.reassign_ids();
  const auto& kids = outer.content.group()->children;
  const auto& inner_kids = kids[0].content.group()->children;
  EXPECT_EQ(outer.id.value, next);
  EXPECT_EQ(kids[0].id.value, next + 1);
  EXPECT_EQ(inner_kids[0].id.value, next + 2);
  EXPECT_EQ(inner_kids[1].id.value, next + 3);
  // The subtree of inner is finished before its sibling is reached: outer, inner, a, b, c take
  // next to next + 4.
  EXPECT_EQ(kids[1].id.value, next + 4);
}

TEST(ModelLayer, CopyKeepsIdsAndSharesTiles) {
  Layer source = raster_layer("R", {0, 0, 300, 300});
  source.psd_id = 9;
  Layer copy = source;
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.id, source.id);
  // Unlike a duplicate, a copy keeps psd_id along with the layer id.
  EXPECT_EQ(copy.psd_id, 9u);
  // Compares the tile pointers, so equal pixels in separate tiles would not be enough.
  EXPECT_EQ(copy.content.raster()->tiles().begin()->second, source.content.raster()->tiles().begin()->second);

  // The write gives the copy its own tile, so the source still reads its sample colour.
  copy.content.raster()->write_pixel(0, 0, std::array<float, 4>{1, 1, 1, 1});
  std::array<float, 4> px{};
  source.content.raster()->read_pixel(0, 0, px);
  EXPECT_EQ(px, (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1}));
  EXPECT_NE(copy, source);
}

TEST(ModelLayer, SmartDuplicateIsAnInstanceSharingTheEmbeddedBytes) {
  const std::uint64_t contents = draw_id();
  const Layer source("Photo", LayerContent(smart_content(contents)));
  // A reference and not a copy of the shared pointer, which would itself raise the count being
  // measured.
  const SharedBytes& blob = source.content.smart()->source.embedded()->blob;
  const long holders = blob.use_count();
  {
    const Layer dup = source.duplicate();
    EXPECT_NE(dup.id, source.id);
    EXPECT_EQ(dup.content.smart()->contents_id, contents);
    EXPECT_EQ(dup.content.smart()->source.embedded()->blob.get(), blob.get());
    // The duplicate adds one owner of the same buffer, whatever the size of the embedded data, and
    // releases it at the end of the scope.
    EXPECT_EQ(blob.use_count(), holders + 1);
  }
  EXPECT_EQ(blob.use_count(), holders);
}

}  // namespace
}  // namespace ostrel::doc
