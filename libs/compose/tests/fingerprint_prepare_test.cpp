// Effect preparation: the maps of every effect layer of a region are asked for once, before the
// tiles, on the worker pool, with each worker set up as for a tile of the document.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/compose/stack_hooks.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::SampleType;
using geom::Rect;

// Checks when and how a render asks the installed effects renderer for its maps. A recording
// renderer is installed before each test; prepare_effects or a full tiled render then calls into
// it, and the test reads the list of calls afterwards. The list is filled from whichever threads
// run the work, so it is written under a lock, and its order means nothing where several layers
// are involved.
struct Call {
  doc::LayerId layer;
  Rect region;
  std::thread::id thread;
  bool hdr = false;
  bool lab_mix = false;
};

// Lists the layers with enabled effects and records every request for maps; draws no effects.
class Recorder final : public EffectsRenderer {
 public:
  // Mutable because the renderer's interface is const, and needed because effect_maps may run on
  // several workers at once.
  mutable std::mutex lock;
  mutable std::vector<Call> calls;

  std::int32_t margin(const doc::Layer&) const override { return 0; }
  std::vector<std::shared_ptr<const doc::Layer>> effect_layers(std::span<const doc::Layer> layers,
                                                               const Rect&) const override {
    std::vector<std::shared_ptr<const doc::Layer>> out;
    for (const doc::Layer& l : layers) {
      // The aliasing constructor with an empty owner gives a pointer that owns nothing and never
      // deletes. It is good only while the layers of the span stay where they are.
      if (has_enabled_effects(l)) out.emplace_back(std::shared_ptr<const doc::Layer>(), &l);
    }
    return out;
  }
  std::shared_ptr<const FxMaps> effect_maps(const doc::Layer& layer, const Rect& region,
                                            const Ctx&) const override {
    std::lock_guard guard(lock);
    // The flags are read on the thread that makes the request, so they show how that worker was
    // set up rather than the state of the test's own thread.
    calls.push_back({layer.id, region, std::this_thread::get_id(), psblend::hdr(), psblend::lab_mix()});
    return nullptr;
  }
  void composite_with_effects_prepared(const doc::Layer& layer, const Buffer& content, Buffer& dst,
                                       const std::shared_ptr<const FxMaps>&, const Rect&,
                                       const pattern::PreparedPatterns&, const color::light::ColorIntake&,
                                       std::optional<StrokePart>) const override {
    // effect_maps returns null, so drawing uses the plain content at full strength, which gives a
    // render predictable pixels.
    blend_layer_content(layer, dst, content.pixels, 1.0f);
  }
  std::optional<Rect> shapeless_stroke_bounds(const doc::Layer&) const override { return std::nullopt; }
  Rect effect_source_bounds(const doc::Layer& layer, const Rect& rect) const override {
    return layer_bounds(layer, rect).intersect(rect);
  }
};

class PrepareEffects : public ::testing::Test {
 protected:
  void SetUp() override { install_effects_renderer(recorder); }
  // The installed renderer outlasts the fixture unless it is replaced, and later tests would then
  // record into this one.
  void TearDown() override { install_effects_renderer(nullptr); }

  static doc::Layer with_effects(const Rect& r) {
    doc::Layer l = testing::solid_layer({1, 0, 0, 1}, r);
    l.effects.items.push_back(
        doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{}));
    return l;
  }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(PrepareEffects, NothingWithoutEffectLayers) {
  const doc::Document d = testing::document(64, 64, {testing::solid_layer({1, 1, 1, 1}, Rect{0, 0, 64, 64})});
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx(d, patterns);
  prepare_effects(d.layers, Rect{0, 0, 64, 64}, ctx);
  EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(PrepareEffects, OneLayerOnTheCallingThreadWithTheDocumentsFlags) {
  const doc::Document d = testing::document(
      64, 64, {testing::solid_layer({1, 1, 1, 1}, Rect{0, 0, 8, 8}), with_effects(Rect{0, 0, 8, 8})},
      SampleType::F32);
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx(d, patterns);
  const Rect region{0, 0, 64, 64};
  {
    // Both flags start opposite to what the document calls for: 32-bit floats need hdr on, and an
    // RGB document needs lab_mix off. Flags left as they were would show in the recorded call, and
    // flags not restored would fail the two checks after it.
    psblend::FlagScope outer(false, true);
    prepare_effects(d.layers, region, ctx);
    EXPECT_FALSE(psblend::hdr()) << "put back afterwards";
    EXPECT_TRUE(psblend::lab_mix());
  }
  ASSERT_EQ(recorder->calls.size(), 1u);
  const Call& c = recorder->calls[0];
  EXPECT_EQ(c.layer, d.layers[1].id);
  EXPECT_EQ(c.region, region);
  EXPECT_EQ(c.thread, std::this_thread::get_id());
  EXPECT_TRUE(c.hdr);
  EXPECT_FALSE(c.lab_mix);
}

TEST_F(PrepareEffects, EveryLayerOnceWhenThereAreSeveral) {
  std::vector<doc::Layer> layers;
  // The last square spans 11 to 19, so all twelve lie within the 32 by 32 region.
  for (int i = 0; i < 12; ++i) layers.push_back(with_effects(Rect{i, i, i + 8, i + 8}));
  const doc::Document d = testing::document(64, 64, std::move(layers), SampleType::U8, ColorMode::Lab);
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx(d, patterns);
  prepare_effects(d.layers, Rect{0, 0, 32, 32}, ctx);
  ASSERT_EQ(recorder->calls.size(), d.layers.size());
  for (const doc::Layer& l : d.layers) {
    // Counted by id, since the workers may record in any order.
    const auto n = std::ranges::count_if(recorder->calls, [&](const Call& c) { return c.layer == l.id; });
    EXPECT_EQ(n, 1);
  }
  for (const Call& c : recorder->calls) {
    EXPECT_FALSE(c.hdr);
    EXPECT_TRUE(c.lab_mix);
    // The extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(c.region, (Rect{0, 0, 32, 32}));
  }
}

TEST_F(PrepareEffects, TiledRendersPrepareTheWholeRegionFirst) {
  const doc::Document d = testing::document(
      300, 200,
      {with_effects(Rect{0, 0, 100, 100}), testing::solid_layer({0, 0, 1, 1}, Rect{50, 50, 250, 150}),
       with_effects(Rect{100, 100, 300, 200})});
  const Buffer b = testing::render_all(d, 64);
  const Rect whole{0, 0, 300, 200};
  std::vector<doc::LayerId> prepared;
  for (const Call& c : recorder->calls) {
    // Requests for a smaller region, such as one 64-pixel tile, are passed over; a layer prepared
    // twice for the whole region would appear twice and fail the comparison.
    if (c.region == whole) prepared.push_back(c.layer);
  }
  std::ranges::sort(prepared);
  std::vector<doc::LayerId> want{d.layers[0].id, d.layers[2].id};
  std::ranges::sort(want);
  EXPECT_EQ(prepared, want);
  // Without an effects renderer of its own the content is drawn alone.
  testing::expect_near(testing::at(b, 10, 10), {1, 0, 0, 1});
}

}  // namespace
}  // namespace ostrel::compose
