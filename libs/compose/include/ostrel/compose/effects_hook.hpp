#pragma once
// The compositor's door to the layer-effects renderer. The renderer lives above the stack compositor
// and installs itself at start-up; until one is installed, a layer with effects composites its
// content alone and its effects reach no further than its pixels.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::vector::pattern {
class PreparedPatterns;
}

namespace ostrel::compose {

struct Ctx;
struct FxMaps;
namespace pattern = ::ostrel::vector::pattern;

// The farthest the effects of any layer reach beyond its pixels: 512 pixels, and two for rounding.
// The effects of a render never read a layer's pixels farther than this outside the canvas.
inline constexpr std::int32_t MAX_EFFECT_MARGIN = 512 + 2;

// The effects switch is on and at least one effect is enabled.
bool has_enabled_effects(const doc::Layer& layer) noexcept;

// The stroke of a stroked shape layer whose fill part is the content, with the layer's mask values.
struct StrokePart {
  const Buffer* stroke = nullptr;
  const std::vector<float>* mask = nullptr;  // none: unmasked
};

class EffectsRenderer {
 public:
  virtual ~EffectsRenderer() = default;

  // How many pixels the layer's enabled effects reach beyond its pixels.
  virtual std::int32_t margin(const doc::Layer& layer) const = 0;
  // The layers of a top-level list whose effects must be prepared for `region`; each points into the
  // list or owns a temporary copy.
  virtual std::vector<std::shared_ptr<const doc::Layer>> effect_layers(std::span<const doc::Layer> layers,
                                                                       const geom::Rect& region) const = 0;
  // The layer's effect maps over `region`, stored into the context's map store.
  virtual std::shared_ptr<const FxMaps> effect_maps(const doc::Layer& layer, const geom::Rect& region,
                                                    const Ctx& ctx) const = 0;
  // Paints the layer's enabled effects and its content onto `dst` with the layer's blend mode,
  // opacity and fill opacity; gradients are laid out in `paint_bounds` and ramped as a document of
  // `colors` ramps them, patterns come from the render's prepared ones.
  virtual void composite_with_effects_prepared(const doc::Layer& layer, const Buffer& content, Buffer& dst,
                                               const std::shared_ptr<const FxMaps>& maps,
                                               const geom::Rect& paint_bounds,
                                               const pattern::PreparedPatterns& patterns,
                                               const color::light::ColorIntake& colors,
                                               std::optional<StrokePart> stroke) const = 0;
  // The bounds of a stroke effect on a layer without pixels of its own.
  virtual std::optional<geom::Rect> shapeless_stroke_bounds(const doc::Layer& layer) const = 0;
  // The bounds of the pixels within `rect` that feed the layer's effects.
  virtual geom::Rect effect_source_bounds(const doc::Layer& layer, const geom::Rect& rect) const = 0;

  // For weighing a render before it starts: what building the layer's maps over a region of
  // `values` pixels holds at its peak, the maps and the planes they are made from; and what each
  // worker keeps once it has painted effects on tiles of `tile` pixels a side and blurred rows of
  // `row` values. Nothing for a renderer that builds no maps.
  virtual std::uint64_t maps_held_bytes(const doc::Layer&, std::uint64_t /*values*/) const { return 0; }
  virtual std::uint64_t worker_held_bytes(std::int32_t /*tile*/, std::uint64_t /*row*/) const { return 0; }
};

// The installed renderer, or the stand-in: no margins, no maps, the content composited alone.
const EffectsRenderer& effects_renderer() noexcept;
// Replaces the renderer for every later call; the one it replaces stays alive for renders under way.
void install_effects_renderer(std::shared_ptr<const EffectsRenderer> renderer);

}  // namespace ostrel::compose
