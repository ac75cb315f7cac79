// Interim forms of the services in stack_hooks.hpp. Each is replaced, not wrapped, when the part of
// the compositor that owns it lands: delete the function here and define it there.

#include "ostrel/compose/stack_hooks.hpp"

#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

std::optional<std::array<float, 3>> channel_weights(const doc::Layer&, color::ColorMode) { return std::nullopt; }

bool blend_if_active(const doc::Layer&, color::ColorMode) { return false; }

void apply_blend_if(const doc::Layer&, const Buffer&, Buffer&, const Ctx&) {}

std::optional<SplitParts> split_parts(const doc::Layer&, const geom::Rect&, const Ctx&) { return std::nullopt; }

namespace advanced {

Buffer deep_target(const Ctx&, const geom::Rect& rect) { return Buffer::transparent(rect); }

// Takes the shape from the first source that yields one: the alpha of the rendered content when
// transparency_shapes is set, then the layer's mask values, then full coverage. A layer with the
// flag set but nothing to render falls through to its mask.
std::vector<float> knockout_shape(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx) {
  if (layer.advanced.transparency_shapes) {
    if (auto content = render_content(layer, rect, ctx)) {
      std::vector<float> shape(content->pixels.size());
      for (std::size_t i = 0; i < shape.size(); ++i) shape[i] = content->pixels[i][3];
      return shape;
    }
  }
  if (auto mv = mask_vals(layer, rect, ctx)) return std::move(*mv);
  // One value per pixel of rect in either case: a 4 × 3 rect without a mask gives twelve values of
  // 1.
  return std::vector<float>(static_cast<std::size_t>(rect.area()), 1.0f);
}

// Blends in span order into the same buffer, so each visible layer composites onto the result of
// those before it; reordering the span changes the picture.
void composite_clipped(std::span<const doc::Layer> clipped, Buffer& content, const Ctx& ctx) {
  for (const doc::Layer& c : clipped) {
    if (c.visible) composite_atop(c, content, ctx);
  }
}

std::optional<std::vector<float>> hiding_mask(const doc::Layer&, const geom::Rect&, const Ctx&) {
  return std::nullopt;
}

EffectsSource effects_source(const doc::Layer& layer) { return EffectsSource{&layer, nullptr}; }

}  // namespace advanced

void composite_atop(const doc::Layer& layer, Buffer& content, const Ctx& ctx) {
  // The two opacities multiply: 0.5 and 0.5 composite at 0.25.
  const float op = layer.opacity * layer.fill_opacity;
  if (const auto* adjustment = layer.content.adjustment()) {
    // The adjustment runs on a copy because the mix below needs the pixels from before it as well
    // as after.
    Buffer adjusted = content;
    apply_adjustment_layer(*adjustment, adjusted, ctx);
    const auto mv = mask_vals(layer, content.rect, ctx);
    // A mask counts only with one value per content pixel; otherwise the null pointer stands for
    // no mask. The pointer borrows from mv, which must stay alive until the mix is done.
    const float* mask = mv && mv->size() == content.pixels.size() ? mv->data() : nullptr;
    psblend::mix_adjusted_rows(content.pixels, adjusted.pixels, layer.blend, op, mask);
    return;
  }
  const auto own = render_content(layer, content.rect, ctx);
  // Without rendered content the buffer below stays as it was.
  if (!own) return;
  psblend::composite_atop_rows(content.pixels, own->pixels, layer.blend, op, layer_gamma(layer));
}

// Leaves the buffer as it came, so composite_atop mixes two equal sets of pixels.
void apply_adjustment_layer(const doc::adjust::Adjustment&, Buffer&, const Ctx&) {}

std::optional<Buffer> render_fill_layer(const doc::Layer&, const geom::Rect&, const Ctx&) { return std::nullopt; }

void prepare_effects(std::span<const doc::Layer>, const geom::Rect&, const Ctx&) {}

namespace native {
std::optional<Buffer> render_cmyk(const Ctx&, const geom::Rect&, std::int32_t) { return std::nullopt; }
std::optional<raster::Surface> flatten_cmyk(const Ctx&, const geom::Rect&, const color::PixelFormat&, bool) {
  return std::nullopt;
}
}  // namespace native

namespace native_lab {
std::optional<Buffer> render_lab(const Ctx&, const geom::Rect&, std::int32_t) { return std::nullopt; }
std::optional<raster::Surface> flatten_lab(const Ctx&, const geom::Rect&, const color::PixelFormat&, bool) {
  return std::nullopt;
}
}  // namespace native_lab

namespace multichannel {
Buffer inks(const Ctx&, const geom::Rect& rect) { return Buffer::transparent(rect); }
}  // namespace multichannel

}  // namespace ostrel::compose
