// What a knockout layer reveals at the root of a document, and where it knocks out.

#include <cstddef>
#include <vector>

#include "ostrel/compose/context.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose::advanced {

namespace {

// The Background layer: the bottom of the root list, a pixel layer locked for transparency and
// position and not clipped.
const doc::Layer* background_layer(const doc::Document& d) {
  if (d.layers.empty()) return nullptr;
  const doc::Layer& bottom = d.layers.front();
  if (!bottom.content.raster() || bottom.clipped) return nullptr;
  if (!bottom.locks.transparency || !bottom.locks.position) return nullptr;
  return &bottom;
}

}  // namespace

Buffer deep_target(const Ctx& ctx, const geom::Rect& rect) {
  if (!ctx.doc) return Buffer::transparent(rect);
  Buffer b = ctx.doc->mode == color::ColorMode::Multichannel ? multichannel::inks(ctx, rect)
                                                             : Buffer::transparent(rect);
  // A hidden Background has nothing to show through the knockout.
  if (const doc::Layer* bg = background_layer(*ctx.doc); bg && bg->visible) {
    composite_layer(*bg, {}, b, ctx, nullptr, true, false);
  }
  return b;
}

std::vector<float> knockout_shape(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx) {
  if (layer.advanced.transparency_shapes) {
    // The content's alpha already carries the layer's masks.
    if (auto content = render_content(layer, rect, ctx)) {
      std::vector<float> shape(content->pixels.size());
      for (std::size_t i = 0; i < shape.size(); ++i) shape[i] = content->pixels[i][3];
      return shape;
    }
  }
  if (auto mv = mask_vals(layer, rect, ctx)) return std::move(*mv);
  return std::vector<float>(static_cast<std::size_t>(rect.area()), 1.0f);
}

}  // namespace ostrel::compose::advanced
