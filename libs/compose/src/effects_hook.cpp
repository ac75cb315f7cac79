/*
 * Holds the process-wide effects renderer behind an atomic pointer and tests whether a layer has
 * an enabled effect. Installing takes a lock, stores ownership in a growing list and then
 * publishes the raw pointer; lookups only load that pointer. Until a renderer is installed,
 * lookups return a built-in one that composites the layer's content, with its stroke part if
 * given, and draws no effects.
 */
#include "ostrel/compose/effects_hook.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

// The switch on the whole effects list wins over the items: false when it is off, and also when
// the list is empty.
bool has_enabled_effects(const doc::Layer& layer) noexcept {
  return layer.effects.enabled &&
         std::ranges::any_of(layer.effects.items, [](const doc::effects::Effect& e) { return e.enabled(); });
}

namespace {

// Stands in while no effects renderer is installed: effects draw nothing and the layer's content is
// composited alone, as if its effects were hidden.
class ContentOnly final : public EffectsRenderer {
 public:
  std::int32_t margin(const doc::Layer&) const override { return 0; }
  std::vector<std::shared_ptr<const doc::Layer>> effect_layers(std::span<const doc::Layer>,
                                                               const geom::Rect&) const override {
    return {};
  }
  std::shared_ptr<const FxMaps> effect_maps(const doc::Layer&, const geom::Rect&, const Ctx&) const override {
    return nullptr;
  }
  void composite_with_effects_prepared(const doc::Layer& layer, const Buffer& content, Buffer& dst,
                                       const std::shared_ptr<const FxMaps>&, const geom::Rect&,
                                       const pattern::PreparedPatterns&, const color::light::ColorIntake&,
                                       std::optional<StrokePart> stroke) const override {
    // A stroke whose buffer differs in shape from the content cannot be paired index by index, so
    // it is ignored and the content is blended alone.
    if (!stroke || !stroke->stroke || !stroke->stroke->same_shape(content)) {
      blend_layer_content(layer, dst, content.pixels, layer_gamma(layer));
      return;
    }
    Pixels whole(content.pixels.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      whole[i] = psblend::composite(color::blend::BlendMode::Normal, content.pixels[i], stroke->stroke->pixels[i], 1.0f);
      // The mask scales alpha after the merge, so it fades content and stroke together; pixels
      // past the end of the mask keep their alpha.
      if (stroke->mask && i < stroke->mask->size()) whole[i][3] *= (*stroke->mask)[i];
    }
    blend_layer_content(layer, dst, whole, 1.0f);
  }
  std::optional<geom::Rect> shapeless_stroke_bounds(const doc::Layer&) const override { return std::nullopt; }
  geom::Rect effect_source_bounds(const doc::Layer& layer, const geom::Rect& rect) const override {
    return layer_bounds(layer, rect).intersect(rect);
  }
};

struct Slot {
  std::mutex lock;
  // Every renderer ever installed stays alive: a render under way may still hold the old one.
  std::vector<std::shared_ptr<const EffectsRenderer>> kept;
  // Either null or a pointer owned by `kept`, so readers need neither the lock nor a reference
  // count.
  std::atomic<const EffectsRenderer*> current{nullptr};
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

// The acquire load pairs with the release store of the install, so a reader that sees the pointer
// also sees the finished object.
const EffectsRenderer& effects_renderer() noexcept {
  static const ContentOnly stand_in;
  const EffectsRenderer* r = slot().current.load(std::memory_order_acquire);
  return r ? *r : stand_in;
}

// Installing null brings back the content-only renderer; installing the same one twice keeps a
// single entry.
void install_effects_renderer(std::shared_ptr<const EffectsRenderer> renderer) {
  Slot& s = slot();
  std::lock_guard guard(s.lock);
  // Taken before the move below, which leaves `renderer` empty.
  const EffectsRenderer* r = renderer.get();
  if (renderer && std::ranges::find(s.kept, renderer) == s.kept.end()) s.kept.push_back(std::move(renderer));
  s.current.store(r, std::memory_order_release);
}

}  // namespace ostrel::compose
