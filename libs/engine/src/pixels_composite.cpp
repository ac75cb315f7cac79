/*
 * Flattens a document's visible layers into one new surface. Both entry points first work out the
 * area to render and then hand it to composite_over, which renders it or returns an empty surface.
 * They differ in that area: one is clipped to the canvas, the other may extend past it.
 */
#include <optional>

#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine::pixels {
namespace {

using geom::Rect;

EngineResult<raster::Surface> composite_over(const doc::Document& document, const Rect& area,
                                             const color::PixelFormat& format,
                                             std::optional<std::array<float, 3>> background) {
  // With nothing to draw, the caller gets an empty surface in the requested format, not an error.
  if (area.is_empty()) return raster::Surface(format);
  auto surface = compose::composite_to_surface(document, area, format, background);
  if (!surface) return fail(EngineError::failed(surface.error().message()));
  return std::move(*surface);
}

}  // namespace

EngineResult<raster::Surface> composite_layers(const doc::Document& document,
                                               const color::PixelFormat& format,
                                               std::optional<std::array<float, 3>> background) {
  const Rect canvas = Rect::from_size(document.size.width, document.size.height);
  Rect area;
  for (const doc::Layer& layer : document.layers) {
    if (!layer.visible) continue;
    // A layer without bounds of its own counts as covering the whole canvas.
    area = area.union_with(compose::composite_bounds(layer, canvas).value_or(canvas));
  }
  if (!area.is_empty()) {
    // On a 100 by 80 canvas, a union of (-10, 20) to (50, 90) becomes (0, 20) to (50, 80).
    area = {std::max(area.x0, 0), std::max(area.y0, 0), std::min(area.x1, canvas.x1),
            std::min(area.y1, canvas.y1)};
  }
  return composite_over(document, area, format, background);
}

EngineResult<raster::Surface> composite_layers_uncropped(const doc::Document& document,
                                                         const color::PixelFormat& format) {
  const Rect canvas = Rect::from_size(document.size.width, document.size.height);
  // Everything the layers and their effects reach, the canvas included.
  Rect reach = canvas;
  // This pass must finish before the next one starts, because composite_bounds needs the complete
  // reach. A layer at (90, 90) to (120, 120) with margin 5 stretches a 100 by 100 canvas to (0, 0)
  // to (125, 125).
  for (const doc::Layer& layer : document.layers) {
    if (!layer.visible) continue;
    const std::int32_t margin =
        compose::has_enabled_effects(layer) ? compose::effects_renderer().margin(layer) : 0;
    const Rect extent = compose::layer_bounds(layer, canvas);
    if (!extent.is_empty()) reach = reach.union_with(extent.inflate(margin));
  }
  Rect area;
  for (const doc::Layer& layer : document.layers) {
    if (!layer.visible) continue;
    const std::optional<Rect> b = compose::composite_bounds(layer, reach);
    if (b) {
      area = area.union_with(*b);
    } else if (!canvas.is_empty()) {
      // The fallback is the canvas, not the wider reach.
      area = area.union_with(canvas);
    }
  }
  return composite_over(document, area, format, std::nullopt);
}

}  // namespace ostrel::engine::pixels
