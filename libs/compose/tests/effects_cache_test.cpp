// The effect map cache: renders served from it, edits and undo that change or restore a layer's
// key, the budget, purging, and the switch that turns it off.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "effects/cache.hpp"
#include "effects/planes.hpp"
#include "effects_fixtures.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"

namespace ostrel::compose {
namespace {

using namespace testing;  // NOLINT: the fixtures
using doc::Layer;
using effects::maps_built;

constexpr Rgba kWhite{1, 1, 1, 1};

doc::Document styled_document(std::uint32_t side = 96) {
  const Layer a = with_effects(disc_layer(30, 30, 14, {1, 0, 0, 1}, side, side),
                               {drop_shadow(120, 5, 6), stroke(3, fx::StrokePosition::Outside, rgb(0, 0, 0))});
  const Layer b = with_effects(disc_layer(64, 60, 18, {0, 0, 1, 1}, side, side),
                               {Effect::make<EffectKind::BevelEmboss>(bevel(fx::BevelStyle::InnerBevel, fx::BevelTechnique::Smooth, 5))});
  return document(side, side, {solid_layer(kWhite, {0, 0, static_cast<std::int32_t>(side), static_cast<std::int32_t>(side)}), a, b},
                  SampleType::F32);
}

class EffectsCache : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    purge_effect_cache();
  }
  void TearDown() override {
    FX_CACHE_BUDGET.store(805'306'368);
    purge_effect_cache();
    EffectsTest::TearDown();
  }
};

TEST_F(EffectsCache, SecondRenderComesFromTheCache) {
  const doc::Document d = styled_document();
  const std::uint64_t before = maps_built();
  // Small tiles: every tile of the render asks, the memo answers all but the first.
  const Buffer first = render_all(d, 16);
  EXPECT_EQ(maps_built() - before, 2u);
  const std::uint64_t held = effect_cache_bytes();
  EXPECT_GT(held, 0u);
  const Buffer second = render_all(d, 16);
  EXPECT_EQ(maps_built() - before, 2u);
  EXPECT_EQ(effect_cache_bytes(), held);
  EXPECT_EQ(second.pixels, first.pixels);
  EXPECT_EQ(purge_effect_cache(), held);
  EXPECT_EQ(purge_effect_cache(), 0u);
  EXPECT_EQ(effect_cache_bytes(), 0u);
}

// The render of `d` made afresh, with nothing cached.
Buffer fresh(const doc::Document& d) {
  purge_effect_cache();
  return render_all(d, 32);
}

// Each edit makes a new document from a copy of the last, sharing the tiles it does not write, as
// the session's edit step does; undo makes an earlier one current again.
TEST_F(EffectsCache, EditsGiveNewMapsAndUndoRestoresTheOldOnes) {
  const doc::Document d0 = styled_document();
  const Buffer img0 = render_all(d0, 32);

  // An effect setting changes.
  doc::Document d1 = d0;
  d1.layers[1].effects.items[0].get<EffectKind::DropShadow>()->size = 12;
  const Buffer img1 = render_all(d1, 32);
  EXPECT_NE(img1.pixels, img0.pixels);
  // The layer's pixels change: the copy writes new tiles.
  doc::Document d2 = d1;
  d2.layers[1].content.raster()->fill_rect({50, 20, 60, 40}, std::array<float, 4>{1, 0, 0, 1});
  const Buffer img2 = render_all(d2, 32);
  EXPECT_EQ(at(img1, 61, 30), kWhite);
  EXPECT_NE(at(img2, 61, 30), kWhite);  // the new pixels are stroked

  // Undo twice: each earlier state renders as it did, from maps the cache still holds.
  const std::uint64_t built = maps_built();
  EXPECT_EQ(render_all(d1, 32).pixels, img1.pixels);
  EXPECT_EQ(render_all(d0, 32).pixels, img0.pixels);
  EXPECT_EQ(maps_built(), built);

  // Each state's render equals the one made with an empty cache.
  EXPECT_EQ(fresh(d0).pixels, img0.pixels);
  EXPECT_EQ(fresh(d1).pixels, img1.pixels);
  EXPECT_EQ(fresh(d2).pixels, img2.pixels);
}

TEST_F(EffectsCache, TheGlobalLightIsPartOfTheKey) {
  // A colour overlay does not use the light, yet a new altitude is a new key.
  doc::Document d = document(64, 64, {with_effects(disc_layer(32, 32, 10, {1, 0, 0, 1}, 64, 64), {color_overlay(rgb(0, 1, 0))})},
                             SampleType::F32);
  (void)render_all(d);
  const std::uint64_t built = maps_built();
  (void)render_all(d);
  EXPECT_EQ(maps_built(), built);
  d.global_light.altitude = 45;
  (void)render_all(d);
  EXPECT_EQ(maps_built(), built + 1);
}

// One big disc with a shadow and an outside stroke: its maps take a few megabytes.
doc::Document big_disc(float radius) {
  const Layer l = with_effects(disc_layer(200, 200, radius, {1, 0, 0, 1}, 400, 400),
                               {drop_shadow(120, 5, 6), stroke(3, fx::StrokePosition::Outside, rgb(0, 0, 0))});
  return document(400, 400, {l}, SampleType::F32);
}

TEST_F(EffectsCache, BudgetEvictsFirstInFirstOut) {
  FX_CACHE_BUDGET.store(1'048'576);  // what a preference of 0 gives
  const doc::Document x = big_disc(150), y = big_disc(140);
  // An entry far above the budget stays while it is the only one.
  (void)render_all(x);
  const std::uint64_t cost_x = effect_cache_bytes();
  EXPECT_GT(cost_x, 1'500'000u);
  std::uint64_t built = maps_built();
  (void)render_all(x);
  EXPECT_EQ(maps_built(), built);
  // The next entry pushes it out.
  (void)render_all(y);
  const std::uint64_t cost_y = effect_cache_bytes();
  EXPECT_GT(cost_y, 1'048'576u);
  EXPECT_NE(cost_y, cost_x);
  built = maps_built();
  (void)render_all(x);
  EXPECT_EQ(maps_built(), built + 1);
  EXPECT_EQ(effect_cache_bytes(), cost_x);
}

// A render that goes through a document's bands once, tile by tile (as a save does), builds each
// band's maps once for all its tiles; marked as going through each region once, it keeps the maps
// cut to a band in its own memo, where the next band lets them go, and leaves the process-wide
// cache as it found it. Either way every pixel comes once and as the whole canvas renders it.
TEST_F(EffectsCache, BandsRenderedOnceBuildTheirMapsOnceAndKeepThemOutOfTheCache) {
  const doc::Document d = big_disc(150);
  const Buffer whole = render_all(d, 64);
  const Rect canvas = Rect::from_size(400, 400);
  for (const bool once : {true, false}) {
    SCOPED_TRACE(once ? "each region once" : "regions kept");
    purge_effect_cache();
    const pattern::PreparedPatterns patterns(d);
    Ctx ctx = Ctx::for_doc(d, patterns);
    ctx.regions_once = once;
    Buffer out = Buffer::transparent(canvas);
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(canvas.area()));
    const std::uint64_t built = maps_built();
    const auto take = [&](const Buffer& tile) {
      ASSERT_EQ(tile.pixels.size(), static_cast<std::size_t>(tile.rect.area()));
      for (std::int32_t ty = tile.rect.y0; ty < tile.rect.y1; ++ty)
        for (std::int32_t tx = tile.rect.x0; tx < tile.rect.x1; ++tx) {
          const std::size_t i = static_cast<std::size_t>(ty) * 400 + static_cast<std::size_t>(tx);
          out.pixels[i] = at(tile, tx, ty);
          seen[i].fetch_add(1);
        }
    };
    Buffer reuse;
    std::size_t bands = 0;
    // Every band but the last meets the disc or its shadow; the last shows neither.
    for (std::int32_t y = 0; y < 400; y += 64, ++bands) {
      const Rect band{0, y, 400, std::min(y + 64, 400)};
      ASSERT_TRUE(render_tiles_each(d, band, 16, ctx, reuse, take).has_value());
      // The band's maps are all the memo holds: the last band's went when this one came.
      EXPECT_EQ(ctx.fx_maps.maps.size(), y < 384 ? 1u : 0u) << "band at " << y;
    }
    EXPECT_EQ(maps_built() - built, bands - 1);
    EXPECT_TRUE(std::ranges::all_of(seen, [](const std::atomic<int>& n) { return n.load() == 1; }));
    for (std::size_t i = 0; i < out.pixels.size(); ++i)
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(out.pixels[i][c], whole.pixels[i][c], 1e-5f) << "pixel " << i;
    if (once) {
      EXPECT_EQ(effect_cache_bytes(), 0u);
    } else {
      EXPECT_GT(effect_cache_bytes(), 0u);
    }
  }
}

// Run in a child process with OSTREL_FX_NOCACHE set (to the empty string): nothing is ever cached.
TEST_F(EffectsCache, SwitchedOffByTheEnvironment) {
  if (std::getenv("OSTREL_FX_NOCACHE_CHILD")) {
    const doc::Document d = styled_document();
    const std::uint64_t built = maps_built();
    (void)render_all(d, 16);
    (void)render_all(d, 16);
    EXPECT_EQ(effect_cache_bytes(), 0u);
    // Without the memo either, every tile builds its own maps.
    EXPECT_GT(maps_built() - built, 4u);
    return;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string command = std::string("OSTREL_FX_NOCACHE= OSTREL_FX_NOCACHE_CHILD=1 '") + self +
                              "' --gtest_brief=1 --gtest_filter=EffectsCache.SwitchedOffByTheEnvironment >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Planes kept after use serve later maps of their size; those too small for a plane asked for are
// let go then rather than kept beside it (a save's first band is cut short by the canvas top, and
// its planes fit none of the bands after it).
TEST(EffectPlanes, KeptPlanesTooSmallForTheNextAreLetGo) {
  namespace planes = effects::planes;
  constexpr std::size_t M = std::size_t{1} << 20;
  (void)planes::release();
  planes::give(std::vector<float>(M));
  planes::give(std::vector<float>(3 * M));
  ASSERT_EQ(planes::kept_bytes(), 16 * M);
  // The larger one serves; the smaller stays kept for a smaller plane.
  std::vector<float> served = planes::take(2 * M);
  EXPECT_EQ(served.capacity(), 3 * M);
  EXPECT_EQ(planes::kept_bytes(), 4 * M);
  planes::give(std::move(served));
  // Neither serves: both go, and nothing is kept until the new plane is given back.
  std::vector<float> larger = planes::take(3 * M + 1);
  EXPECT_EQ(planes::kept_bytes(), 0u);
  planes::give(std::move(larger));
  EXPECT_EQ(planes::kept_bytes(), (3 * M + 1) * sizeof(float));
  (void)planes::release();
}

}  // namespace
}  // namespace ostrel::compose
