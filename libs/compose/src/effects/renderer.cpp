// The layer-effects renderer behind the compositor's door: the entry points, the map cache and the
// painter of this folder, answering the compositor's calls.

#include <memory>

#include "effects/cache.hpp"
#include "effects/composite.hpp"
#include "effects/entry.hpp"
#include "effects/maps.hpp"
#include "ostrel/compose/effects/install.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose::effects {

namespace {

// Holds no state of its own; each method forwards to the function of the same name in this
// namespace. The effects:: prefix is required: inside the class the plain name finds the member
// first, so maps_held_bytes, for one, would call itself without end.
class Renderer final : public EffectsRenderer {
 public:
  std::int32_t margin(const doc::Layer& layer) const override { return effects::margin(layer.effects); }

  std::vector<std::shared_ptr<const doc::Layer>> effect_layers(std::span<const doc::Layer> layers,
                                                               const geom::Rect& region) const override {
    std::vector<std::shared_ptr<const doc::Layer>> out;
    effects::effect_layers(layers, region, 0, out);
    return out;
  }

  std::shared_ptr<const FxMaps> effect_maps(const doc::Layer& layer, const geom::Rect& region,
                                            const Ctx& ctx) const override {
    return effects::effect_maps(layer, region, ctx);
  }

  void composite_with_effects_prepared(const doc::Layer& layer, const Buffer& content, Buffer& dst,
                                       const std::shared_ptr<const FxMaps>& maps, const geom::Rect& paint_bounds,
                                       const pattern::PreparedPatterns& patterns,
                                       const color::light::ColorIntake& colors,
                                       std::optional<StrokePart> stroke) const override {
    // Without maps every effect plane reads as empty, and the layer still composites.
    static const FxMaps none;
    // The record is passed by plain reference, so it is the caller's shared_ptr that keeps it
    // alive until compositing ends.
    effects::composite_with_effects_prepared(layer, content, dst, maps ? *maps : none, paint_bounds, patterns,
                                             colors, stroke);
  }

  std::optional<geom::Rect> shapeless_stroke_bounds(const doc::Layer& layer) const override {
    return effects::shapeless_stroke_bounds(layer);
  }

  geom::Rect effect_source_bounds(const doc::Layer& layer, const geom::Rect& canvas) const override {
    return effects::effect_source_bounds(layer, canvas);
  }

  // values is a number of pixels in the region, not of bytes.
  std::uint64_t maps_held_bytes(const doc::Layer& layer, std::uint64_t values) const override {
    return effects::maps_held_bytes(layer, values);
  }

  std::uint64_t worker_held_bytes(std::int32_t tile, std::uint64_t row) const override {
    return effects::worker_held_bytes(tile, row);
  }
};

}  // namespace

// The renderer is built on the first call, once even if several threads arrive together. Later
// calls install the same object again, so repeating the call doesn't swap the renderer for a new
// one.
void install() {
  static const std::shared_ptr<const EffectsRenderer> renderer = std::make_shared<Renderer>();
  install_effects_renderer(renderer);
}

}  // namespace ostrel::compose::effects
