/*
 * Checks the rectangles the compositor uses to decide what it must draw: the extent of a surface's
 * content, of a layer, of a shape, and of a layer with its effects. Scanned tiles go into a memo
 * that outlives a call, and layer extents into one that belongs to a Ctx made for a document; the
 * tests check that both give the same answers as fresh work. Caches and the installed effects
 * renderer are shared by the whole process, so tests that touch them first bring them to a known
 * state or undo their change before they assert. An empty Rect means nothing to draw, while an
 * empty optional from composite_bounds means that no bound exists.
 */
#include <gtest/gtest.h>

#include <set>

#include "core_fixtures.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/caches.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/masks_cache.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/compose/shape_split.hpp"

namespace ostrel::compose {
namespace {

using doc::Layer;
using geom::Rect;
using testing::solid_layer;

constexpr Rect kCanvas{0, 0, 1000, 1000};

doc::effects::Effect drop_shadow() {
  return doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{});
}

TEST(CoreBounds, ContentBoundsOfSurfaces) {
  raster::Surface s(testing::kRgbaF);
  // A surface without tiles and one with a wholly transparent tile must give the same empty
  // rectangle, so having a tile does not count as having content.
  EXPECT_EQ(bounds::content_bounds(s), Rect{});
  s.fill_rect({0, 0, 256, 256}, std::array<float, 4>{0, 0, 0, 0});
  EXPECT_EQ(bounds::content_bounds(s), Rect{});
  s.write_pixel(300, 5, std::array<float, 4>{1, 1, 1, 1});
  EXPECT_EQ(bounds::content_bounds(s), (Rect{300, 5, 301, 6}));
  // An edit of a tile the memo has seen (and that no other surface shares) is seen too.
  s.write_pixel(260, 200, std::array<float, 4>{1, 0, 0, 1});
  // The box is the union of both pixels: x from 260 to 300 and y from 5 to 200, with the right and
  // bottom edges one past the last pixel.
  EXPECT_EQ(bounds::content_bounds(s), (Rect{260, 5, 301, 201}));
  // The same tiles against another default pixel are scanned again: now every transparent pixel counts.
  raster::Surface white = raster::Surface::with_default(testing::kRgbaF, std::array<float, 4>{1, 1, 1, 1});
  white.put_tiles(s.tiles());
  // The two shared tiles span 256 pixels each, hence 512 by 256. An answer remembered by tile
  // alone, without the default pixel it was compared with, would return the old small box.
  EXPECT_EQ(bounds::content_bounds(white), (Rect{0, 0, 512, 256}));
}

TEST(CoreBounds, AFreedTileIsNeverServedFromTheMemo) {
  // Many short-lived surfaces: whatever addresses the allocator reuses, each answer is its own.
  for (int i = 0; i < 200; ++i) {
    raster::Surface s(testing::kRgbaF);
    s.write_pixel(i, i, std::array<float, 4>{1, 1, 1, 1});
    ASSERT_EQ(bounds::content_bounds(s), (Rect{i, i, i + 1, i + 1}));
  }
}

// The memo holds every tile it has scanned, and the mask cache the mask it was made from: once the
// layers are gone, both give that memory back when told, and keep what live layers still hold.
TEST(CoreBounds, CachesGiveBackWhatOnlyTheyStillHold) {
  const Rect canvas{0, 0, 512, 512};
  pattern::PreparedPatterns patterns{{}, color::SampleSpace()};
  const Ctx ctx{patterns, canvas};
  // The caches are emptied first and the memo's size is taken as a baseline, so that entries left
  // by other tests do not enter the counts below.
  masks::purge_cache();
  shape_split::purge_cache();
  purge_effect_cache();
  (void)caches::release_unheld();
  const std::size_t entries_before = bounds::memo_entries();
  const Layer kept = solid_layer({1, 0, 0, 1}, {0, 0, 300, 300});
  ASSERT_EQ(bounds::content_bounds(*kept.surface()), (Rect{0, 0, 300, 300}));
  std::uint64_t gone_bytes = 0;
  {
    Layer gone = solid_layer({0, 1, 0, 1}, {0, 0, 512, 512});
    gone.mask = testing::grey_mask(0, 1, {100, 100, 400, 400});
    gone.mask->feather = 4;
    ASSERT_EQ(bounds::content_bounds(*gone.surface()), canvas);
    ASSERT_TRUE(mask_vals(gone, {0, 0, 64, 64}, ctx).has_value());
    ASSERT_GT(masks::cache_bytes(), 0u);
    std::set<const raster::Tile*> gone_tiles;
    // One tile may stand at several coordinates, so the set counts its bytes once. Adding them per
    // coordinate could ask for more memory than the memo ever held.
    for (const auto& [coord, tile] : gone.surface()->tiles())
      if (gone_tiles.insert(tile.get()).second) gone_bytes += tile->data.size();
    // Nothing is given back while the layer lives, and the budget sees what the mask cache holds.
    EXPECT_EQ(caches::release_unheld(), 0u);
    EXPECT_EQ(caches::held_bytes(), masks::cache_bytes());
  }
  // The bound is a minimum because gone_bytes covers the surface's tiles alone, while the call
  // also gives back what the mask cache held.
  EXPECT_GE(caches::release_unheld(), gone_bytes);
  EXPECT_EQ(masks::cache_bytes(), 0u);
  EXPECT_EQ(caches::held_bytes(), 0u);
  std::set<const raster::Tile*> kept_tiles;
  for (const auto& [coord, tile] : kept.surface()->tiles()) kept_tiles.insert(tile.get());
  // What stays is one entry for each distinct tile of the living layer, counted by address in the
  // same way.
  EXPECT_EQ(bounds::memo_entries(), entries_before + kept_tiles.size());
  EXPECT_EQ(bounds::content_bounds(*kept.surface()), (Rect{0, 0, 300, 300}));
}

TEST(CoreBounds, LayerBounds) {
  const Layer a = solid_layer({1, 0, 0, 1}, {10, 10, 20, 20});
  Layer hidden = solid_layer({1, 0, 0, 1}, {50, 50, 60, 60});
  hidden.visible = false;
  EXPECT_EQ(layer_bounds(testing::group_layer({hidden}), kCanvas), Rect{});
  EXPECT_EQ(layer_bounds(testing::group_layer({a, hidden}), kCanvas), (Rect{10, 10, 20, 20}));
  Layer board = testing::group_layer({a});
  board.content.group()->artboard = doc::Artboard{{0, 0, 5, 5}, {}, ""};
  // The artboard's own rectangle is the answer, even though the child at 10 to 20 lies wholly
  // outside it.
  EXPECT_EQ(layer_bounds(board, kCanvas), (Rect{0, 0, 5, 5}));
  EXPECT_EQ(layer_bounds(testing::adjustment_layer(), kCanvas), Rect{});
  // Transparency shapes off with an enabled effect: the whole canvas.
  Layer shadowed = a;
  shadowed.effects.items.push_back(drop_shadow());
  // An effect does not widen layer_bounds while the layer's transparency shapes it; room for the
  // shadow is the business of composite_bounds.
  EXPECT_EQ(layer_bounds(shadowed, kCanvas), (Rect{10, 10, 20, 20}));
  shadowed.advanced.transparency_shapes = false;
  EXPECT_EQ(layer_bounds(shadowed, kCanvas), kCanvas);
}

TEST(CoreBounds, LayerExtentsAreFoundOncePerRender) {
  Layer shadowed = solid_layer({1, 0, 0, 1}, {10, 10, 20, 20});
  shadowed.effects.items.push_back(drop_shadow());
  Layer hiding = solid_layer({0, 1, 0, 1}, {40, 30, 90, 70});
  hiding.effects.items.push_back(drop_shadow());
  hiding.mask = testing::grey_mask(0.0f, 1.0f, {0, 0, 50, 50});
  hiding.advanced.layer_mask_hides_effects = true;
  const doc::Document d = testing::document(100, 80, {shadowed, testing::group_layer({hiding})});
  const pattern::PreparedPatterns p(d);
  const Rect canvas = Rect::from_size(100, 80);
  // This has to be a reference into the document, because the memo is keyed by the layer's address
  // and a copy would never match.
  const Layer& nested = d.layers[1].content.group()->children[0];

  {
    const Ctx ctx = Ctx::for_doc(d, p);
    EXPECT_EQ(layer_bounds(d.layers[0], ctx), (Rect{10, 10, 20, 20}));
    EXPECT_EQ(layer_bounds(d.layers[0], ctx), (Rect{10, 10, 20, 20}));
    EXPECT_EQ(layer_bounds(nested, ctx), (Rect{40, 30, 90, 70}));
    // Three calls leave two slots: the second request for the first layer was answered by the slot
    // that the first one made.
    EXPECT_EQ(ctx.extents.slots.size(), 2u);
    const Layer copy = d.layers[0];
    EXPECT_EQ(layer_bounds(copy, ctx), (Rect{10, 10, 20, 20}));
    EXPECT_EQ(ctx.extents.slots.size(), 2u) << "a temporary copy is never memoised";
    // A Ctx built from patterns and a canvas alone knows no document layers, so it still answers
    // but remembers nothing.
    const Ctx alone(p, canvas);
    EXPECT_EQ(layer_bounds(d.layers[0], alone), (Rect{10, 10, 20, 20}));
    EXPECT_TRUE(alone.extents.slots.empty());
  }

  // A render of many tiles asks for each effect layer's extent, the hiding one through a copy
  // without its mask; the render's memo answers for both, keyed by the document's own layers.
  const Ctx ctx = Ctx::for_doc(d, p);
  // Tiles of 8 pixels cut the 100 by 80 canvas into 13 × 10 = 130 pieces, yet two slots must be
  // enough. The second render, with a tile larger than the canvas, shows that reuse does not
  // change a pixel.
  const auto tiled = render_tiled_with(d, canvas, 8, ctx);
  ASSERT_TRUE(tiled.has_value());
  ASSERT_EQ(ctx.extents.slots.size(), 2u);
  EXPECT_TRUE(ctx.extents.slots.contains(&d.layers[0]));
  EXPECT_TRUE(ctx.extents.slots.contains(&nested));
  const auto single = render_tiled(d, canvas, 256);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(tiled->pixels, single->pixels);
}

TEST(CoreBounds, ShapeLayerBoundsAndPaintBounds) {
  doc::vector::ShapeLayer shape;
  doc::vector::Subpath sp;
  for (auto [x, y] : {std::pair{10.5, 20.25}, {30.0, 20.25}, {30.0, 40.75}}) {
    sp.knots.push_back(doc::vector::Knot::corner({x, y}));
  }
  shape.path.subpaths.push_back(sp);
  shape.fill = doc::Fill(color::Color{});
  Layer l("shape", doc::LayerContent(shape));
  // layer_bounds rounds outwards, so 10.5 becomes 10 and 40.75 becomes 41. paint_bounds ends at 40
  // for the same path, so one cannot stand in for the other.
  EXPECT_EQ(layer_bounds(l, kCanvas), (Rect{10, 20, 30, 41}));
  EXPECT_EQ(paint_bounds(l), (Rect{10, 20, 30, 40}));
  l.content.shape()->stroke = doc::vector::ShapeStroke{};
  l.content.shape()->stroke->width = 2.5f;
  // The stroke moves each edge out by 3, from 10 to 7 and from 41 to 44. That is more than half
  // its width of 2.5.
  EXPECT_EQ(layer_bounds(l, kCanvas), (Rect{7, 17, 33, 44}));
}

TEST(CoreBounds, TransparentOutsideAndCompositeBounds) {
  const Layer opaque("white", doc::LayerContent(raster::Surface::with_default(
                                 testing::kRgbaF, std::array<float, 4>{1, 1, 1, 1})));
  // A surface with an opaque default paints beyond its tiles without end, so it has no bound. The
  // same holds for a format without alpha, and one such child takes the bound away from its whole
  // group.
  EXPECT_FALSE(transparent_outside(opaque));
  EXPECT_FALSE(composite_bounds(opaque, kCanvas).has_value());
  const Layer no_alpha("rgb", doc::LayerContent(raster::Surface(color::PixelFormat{})));
  EXPECT_FALSE(transparent_outside(no_alpha));
  EXPECT_FALSE(composite_bounds(testing::group_layer({solid_layer({1, 0, 0, 1}, {0, 0, 4, 4}), opaque}), kCanvas));
  EXPECT_EQ(composite_bounds(testing::adjustment_layer(), kCanvas), Rect{});

  struct Margin5 final : EffectsRenderer {
    std::int32_t margin(const doc::Layer&) const override { return 5; }
    std::vector<std::shared_ptr<const doc::Layer>> effect_layers(std::span<const doc::Layer>,
                                                                 const Rect&) const override {
      return {};
    }
    std::shared_ptr<const FxMaps> effect_maps(const doc::Layer&, const Rect&, const Ctx&) const override {
      return nullptr;
    }
    void composite_with_effects_prepared(const doc::Layer&, const Buffer&, Buffer&, const std::shared_ptr<const FxMaps>&,
                                         const Rect&, const pattern::PreparedPatterns&, const color::light::ColorIntake&,
                                         std::optional<StrokePart>) const override {}
    std::optional<Rect> shapeless_stroke_bounds(const doc::Layer&) const override { return std::nullopt; }
    Rect effect_source_bounds(const doc::Layer&, const Rect& r) const override { return r; }
  };
  Layer fx = solid_layer({1, 0, 0, 1}, {10, 10, 20, 20});
  fx.effects.items.push_back(drop_shadow());
  install_effects_renderer(std::make_shared<Margin5>());
  const auto cb = composite_bounds(fx, kCanvas);
  const auto at_edge = composite_bounds(solid_layer({1, 0, 0, 1}, {0, 0, 3, 3}), kCanvas);
  Layer edge_fx = solid_layer({1, 0, 0, 1}, {0, 0, 3, 3});
  edge_fx.effects.items.push_back(drop_shadow());
  const auto clipped = composite_bounds(edge_fx, kCanvas);
  // The renderer is removed before the results are checked, so that later tests do not run with
  // the stub. The layer without effects keeps its bare 3 by 3 box, and the one at the corner grows
  // to −5 and 8 before the canvas cuts it to 0 and 8.
  install_effects_renderer(nullptr);
  EXPECT_EQ(cb, (Rect{5, 5, 25, 25}));
  EXPECT_EQ(at_edge, (Rect{0, 0, 3, 3}));
  EXPECT_EQ(clipped, (Rect{0, 0, 8, 8}));
}

// An adjustment changes what lies under it unless it is clipped. Inside a group it reaches past
// the group in PassThrough alone, since a Normal group is composited by itself first.
TEST(CoreBounds, ReachesBelow) {
  Layer adj = testing::adjustment_layer();
  EXPECT_TRUE(change_bounds::reaches_below(adj));
  Layer clipped_adj = adj;
  clipped_adj.clipped = true;
  EXPECT_FALSE(change_bounds::reaches_below(clipped_adj));
  Layer group = testing::group_layer({solid_layer({1, 1, 1, 1}, {0, 0, 1, 1}), adj});
  group.blend = color::blend::BlendMode::PassThrough;
  EXPECT_TRUE(change_bounds::reaches_below(group));
  group.blend = color::blend::BlendMode::Normal;
  EXPECT_FALSE(change_bounds::reaches_below(group));
}

}  // namespace
}  // namespace ostrel::compose
