// Layer content keys: what changes them, what leaves them alone, and the render's memo.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>

#include "ostrel/base/siphash.hpp"
#include "core_fixtures.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/fingerprint.hpp"
#include "ostrel/compose/pattern.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::SampleType;
using geom::Rect;
using layer_keys::compute;

// Pins which edits give a layer or surface a new 64-bit content key and which leave the key as it
// was. The first test feeds a hasher by hand, field by field, and compares the result with the
// real key; the later ones compare keys before and after an edit. Surface keys rest on tile
// addresses, so copies that share tiles match while equal pixels in new tiles do not. The last two
// tests read keys through a render context, whose memo serves the layers that sit inside its
// document.
void no_tiles(const std::shared_ptr<raster::Tile>&) {}

doc::effects::Effect drop_shadow(float distance) {
  doc::effects::Shadow s;
  s.distance = distance;
  return doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(s);
}

std::uint64_t fp(const raster::Surface& s) {
  return surface_fp(s, no_tiles);
}

// The bytes that follow a layer's content when it has no masks, no effects and default blending.
void feed_plain_tail(base::SipHasher13& h, const doc::Layer& layer) {
  h.write_str(layer.effects.debug_string());
  h.write_u8(255);
  h.write_u64(0);  // knockout None
  for (const std::uint8_t flag : {0, 1, 1, 0, 0}) h.write_u8(flag);
  h.write_u64(0);  // no Blend If channels
  h.write_u8(254);
}

// Order and width of the fields both matter to the hash, so a reordered or widened write in the
// key code fails here even if the key would still tell layers apart.
TEST(FingerprintWorked, SurfaceAndLayerBytes) {
  raster::Surface s(testing::kRgbaF);
  base::SipHasher13 empty;
  empty.write_u64(3);  // Rgb
  empty.write_u64(2);  // F32
  empty.write_u8(1);   // alpha
  for (int c = 0; c < 4; ++c) empty.write_f32(0.0f);
  empty.write_u64(0);  // no tiles
  EXPECT_EQ(fp(s), empty.finish());

  s.write_pixel(300, 5, std::array<float, 4>{1, 1, 1, 1});  // tile (1, 0)
  ASSERT_EQ(s.tiles().size(), 1u);
  // The key takes in the address of the tile object, so the expected value has to be worked out at
  // run time and can differ from one run to the next.
  const auto a =
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.tiles().begin()->second.get()));
  // The tile's column goes in at bit 40 and its row at bit 8: pixel (300, 5) is in column 1, row
  // 0, so only bit 40 of the address is flipped. The multiplication wraps modulo 2^64, and the
  // shift by 29 then folds high bits into the low ones.
  const std::uint64_t m = (a ^ ((0ull << 8) | (1ull << 40))) * 0x9E3779B97F4A7C15ull;
  base::SipHasher13 one;
  one.write_u64(3);
  one.write_u64(2);
  one.write_u8(1);
  for (int c = 0; c < 4; ++c) one.write_f32(0.0f);
  // The tiles are reduced to one word: 0 for the empty surface, and here 1 plus the mixed value.
  one.write_u64(1 + (m ^ (m >> 29)));
  EXPECT_EQ(fp(s), one.finish());

  const doc::Layer raster("pixels", doc::LayerContent(s));
  base::SipHasher13 want;
  want.write_u64(raster.id.value);
  want.write_f32(1.0f);
  want.write_u64(fp(s));
  feed_plain_tail(want, raster);
  EXPECT_EQ(compute(raster), want.finish());

  // A text layer that was never rendered feeds 0 for its pixels.
  const doc::Layer text("text", doc::LayerContent(doc::TextLayer{}));
  base::SipHasher13 text_want;
  text_want.write_u64(text.id.value);
  text_want.write_f32(1.0f);
  text_want.write_u64(0);
  feed_plain_tail(text_want, text);
  EXPECT_EQ(compute(text), text_want.finish());
}

TEST(FingerprintSurface, FollowsTileIdentityNotPixels) {
  raster::Surface s(testing::kRgba8);
  s.fill_rect(Rect{0, 0, 600, 300}, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
  const raster::Surface copy = s;  // shares every tile
  EXPECT_EQ(fp(copy), fp(s));

  int shown = 0;
  surface_fp(s, [&](const std::shared_ptr<raster::Tile>&) { ++shown; });
  EXPECT_EQ(shown, static_cast<int>(s.tiles().size()));

  raster::Surface painted = s;
  // s shares the old tile, so painting must give the copy a tile of its own, and the new address
  // changes the key.
  painted.write_pixel(10, 10, std::array<float, 4>{1, 0, 0, 1});
  EXPECT_NE(fp(painted), fp(s));
  // The same pixels in fresh tiles count as new content.
  const raster::Surface rebuilt = raster::Surface::from_interleaved(s.format(), Rect{0, 0, 768, 512},
                                                                    s.to_interleaved(Rect{0, 0, 768, 512}));
  // s still holds its tiles here, so the rebuilt ones cannot land on the same addresses and match
  // by chance.
  EXPECT_NE(fp(rebuilt), fp(s));
  // Format and default pixel are part of it.
  EXPECT_NE(fp(raster::Surface(testing::kRgba8)), fp(raster::Surface(testing::kRgbaF)));
  EXPECT_NE(fp(raster::Surface::with_default(testing::kGray8, std::array<float, 1>{1})),
            fp(raster::Surface(testing::kGray8)));
}

TEST(FingerprintLayer, WhatChangesTheKey) {
  doc::Layer base = testing::solid_layer({0.2f, 0.4f, 0.6f, 1}, Rect{0, 0, 300, 40});
  // The base needs a mask and an effect because some edits below reach through l.mask and items[0]
  // without a check.
  base.mask = testing::grey_mask(1, 0, Rect{0, 0, 10, 10});
  base.effects.items.push_back(drop_shadow(5));
  const std::uint64_t key = compute(base);
  EXPECT_EQ(compute(base), key) << "repeatable";

  struct Case {
    const char* what;
    void (*edit)(doc::Layer&);
    bool changes;
  };
  const Case cases[] = {
      {"opacity", [](doc::Layer& l) { l.opacity = 0.3f; }, false},
      {"visibility", [](doc::Layer& l) { l.visible = false; }, false},
      {"blend mode", [](doc::Layer& l) { l.blend = color::blend::BlendMode::Multiply; }, false},
      {"clipping", [](doc::Layer& l) { l.clipped = true; }, false},
      {"name", [](doc::Layer& l) { l.name = "other"; }, false},
      {"fill opacity", [](doc::Layer& l) { l.fill_opacity = 0.5f; }, true},
      {"mask density", [](doc::Layer& l) { l.mask->density = 0.5f; }, true},
      {"mask feather", [](doc::Layer& l) { l.mask->feather = 2; }, true},
      {"mask enabled", [](doc::Layer& l) { l.mask->enabled = false; }, true},
      {"mask pixels", [](doc::Layer& l) { l.mask->surface.write_pixel(1, 1, std::array<float, 1>{0.5f}); },
       true},
      {"effect parameter", [](doc::Layer& l) { l.effects.items[0] = drop_shadow(6); }, true},
      {"effects switch", [](doc::Layer& l) { l.effects.enabled = false; }, true},
      {"one pixel painted",
       [](doc::Layer& l) {
         // This is the last pixel of the 300 by 40 fill, in the second tile column, so a key that
         // looked at the first tile alone would miss it.
         l.content.raster()->write_pixel(299, 39, std::array<float, 4>{1, 1, 1, 1});
       },
       true},
      {"knockout", [](doc::Layer& l) { l.advanced.knockout = doc::Knockout::Deep; }, true},
      {"blend interior", [](doc::Layer& l) { l.advanced.blend_interior = true; }, true},
      {"blend if",
       [](doc::Layer& l) {
         l.blend_if.set(0, {doc::BlendRange{{10, 20}, {255, 255}}, doc::BlendRange{}});
       },
       true},
      {"vector mask", [](doc::Layer& l) { l.vector_mask = doc::vector::VectorMask{}; }, true},
      {"id", [](doc::Layer& l) { l.id = doc::LayerId::draw(); }, true},
  };
  for (const Case& c : cases) {
    // Copying keeps the id and shares the tiles, so the edit is the only possible source of a new
    // key.
    doc::Layer edited = base;
    c.edit(edited);
    // Comparing against the flag checks both directions: a key that moves without need fails, as
    // does one that stays when it should move.
    EXPECT_EQ(compute(edited) != key, c.changes) << c.what;
  }
}

TEST(FingerprintLayer, GroupsFollowTheirChildren) {
  const doc::Layer group = testing::group_layer({testing::solid_layer({1, 0, 0, 1}, Rect{0, 0, 10, 10}),
                                                 testing::solid_layer({0, 1, 0, 1}, Rect{5, 5, 20, 20})});
  const std::uint64_t key = compute(group);
  const auto edited = [&](auto edit) {
    doc::Layer g = group;
    edit(g.content.group()->children[1]);
    return compute(g);
  };
  // These four settings left a layer's own key alone in the test above, but they change how the
  // group's pixels come out, so the group has to take them in beside the child's key.
  EXPECT_NE(edited([](doc::Layer& c) { c.opacity = 0.5f; }), key);
  EXPECT_NE(edited([](doc::Layer& c) { c.visible = false; }), key);
  EXPECT_NE(edited([](doc::Layer& c) { c.clipped = true; }), key);
  EXPECT_NE(edited([](doc::Layer& c) { c.blend = color::blend::BlendMode::Screen; }), key);
  EXPECT_NE(edited([](doc::Layer& c) {
              c.content.raster()->write_pixel(6, 6, std::array<float, 4>{0, 0, 0, 1});
            }),
            key);
  EXPECT_EQ(edited([](doc::Layer& c) { c.name = "renamed"; }), key);

  doc::Layer boarded = group;
  boarded.content.group()->artboard = doc::Artboard{Rect{0, 0, 50, 50}, {}, ""};
  EXPECT_NE(compute(boarded), key);
  doc::Layer swapped = group;
  // The same two children in the other order: their keys must be combined in a way that depends on
  // sequence.
  std::swap(swapped.content.group()->children[0], swapped.content.group()->children[1]);
  EXPECT_NE(compute(swapped), key);
}

TEST(FingerprintLayer, FillAndAdjustmentContent) {
  doc::Layer fill("fill", doc::LayerContent(doc::Fill(color::Color{ColorMode::Rgb, {1, 0, 0, 0}, 1})));
  const std::uint64_t bare = compute(fill);
  doc::Layer other_colour = fill;
  *other_colour.content.fill() = doc::Fill(color::Color{ColorMode::Rgb, {0, 1, 0, 0}, 1});
  EXPECT_NE(compute(other_colour), bare);

  raster::Surface pixels = testing::solid_surface({1, 0, 0, 1}, Rect{0, 0, 8, 8});
  doc::Layer stale = fill;
  // The cache records the fill it was drawn from. Blue here against the layer's red means its
  // pixels no longer belong to the layer, so the key must not follow them.
  stale.fill_cache = doc::FillCache{doc::Fill(color::Color{ColorMode::Rgb, {0, 0, 1, 0}, 1}), pixels};
  EXPECT_EQ(compute(stale), bare) << "a cache of an older fill is left out";
  doc::Layer cached = fill;
  // The recorded fill equals the layer's own, so the cached surface joins the key, and its single
  // tile is what the callback below counts.
  cached.fill_cache = doc::FillCache{*fill.content.fill(), pixels};
  EXPECT_NE(compute(cached), bare);
  int shown = 0;
  layer_keys::compute(cached, [&](const std::shared_ptr<raster::Tile>&) { ++shown; });
  EXPECT_EQ(shown, 1);

  doc::Layer levels("levels", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Posterize{4})));
  // Copies keep the id of the first layer, so the keys below differ through the setting or the
  // kind of adjustment alone.
  doc::Layer more_levels = levels;
  more_levels.content.adjustment()->get_if<doc::adjust::Posterize>()->levels = 5;
  doc::Layer threshold = levels;
  *threshold.content.adjustment() = doc::adjust::Adjustment(doc::adjust::Threshold{0.5f});
  EXPECT_NE(compute(more_levels), compute(levels));
  EXPECT_NE(compute(threshold), compute(levels));
}

TEST(FingerprintMemo, DocumentLayersOnceCopiesEveryTime) {
  doc::Document d =
      testing::document(64, 64,
                        {testing::solid_layer({1, 0, 0, 1}, Rect{0, 0, 8, 8}),
                         testing::group_layer({testing::solid_layer({0, 1, 0, 1}, Rect{0, 0, 8, 8})})});
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx(d, patterns);
  const doc::Layer& child = d.layers[1].content.group()->children[0];
  EXPECT_EQ(layer_keys::get(d.layers[0], ctx), compute(d.layers[0]));
  EXPECT_EQ(layer_keys::get(child, ctx), compute(child));
  EXPECT_EQ(ctx.keys.memo.size(), 2u);
  // The addresses cover both top layers and the child, 3 in all; the memo holds just the two that
  // were asked for.
  EXPECT_EQ(ctx.keys.addresses.size(), 3u);
  EXPECT_EQ(layer_keys::get(d.layers[0], ctx), compute(d.layers[0]));
  EXPECT_EQ(ctx.keys.memo.size(), 2u);

  // Same id and content but another address. A temporary's address may later belong to a different
  // layer, so a key stored under it could be handed to the wrong one.
  const doc::Layer copy = d.layers[0];
  EXPECT_EQ(layer_keys::get(copy, ctx), compute(copy));
  EXPECT_EQ(ctx.keys.memo.size(), 2u) << "a temporary copy is never memoised";

  const Ctx alone(patterns, Rect{0, 0, 64, 64});
  EXPECT_EQ(layer_keys::get(d.layers[0], alone), compute(d.layers[0]));
  EXPECT_TRUE(alone.keys.memo.empty());
}

TEST(FingerprintMemo, UnchangedDocumentsKeepTheirKeys) {
  doc::Document d = testing::document(
      600, 64, {testing::group_layer({testing::solid_layer({1, 0, 0, 1}, Rect{0, 0, 600, 64})})});
  const doc::Document same = d;  // shares every tile
  const pattern::PreparedPatterns patterns(d);
  const Ctx first(d, patterns);
  const Ctx second(same, patterns);
  // Two separate layer objects agree because the ids and the tile addresses came along with the
  // document copy.
  EXPECT_EQ(layer_keys::get(d.layers[0], first), layer_keys::get(same.layers[0], second));

  // The edit is one level down and in the last tile column; it has to reach the group's key
  // through the child's.
  d.layers[0].content.group()->children[0].content.raster()->write_pixel(599, 0,
                                                                         std::array<float, 4>{0, 0, 1, 1});
  // A new context is needed after the edit, because the first one has already memoised the old key
  // for this very layer.
  const Ctx third(d, patterns);
  EXPECT_NE(layer_keys::get(d.layers[0], third), layer_keys::get(same.layers[0], second));
}

}  // namespace
}  // namespace ostrel::compose
