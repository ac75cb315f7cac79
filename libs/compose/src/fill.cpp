/*
 * Renders solid, gradient and pattern fills into a region's buffer. Each fill is laid out over a
 * frame, which is the given rectangle narrowed by the layer's masks, while only the region is
 * drawn, so neighbouring tiles that share a frame agree at their seams. Layer rendering first
 * offers CMYK documents to an ink renderer and otherwise uses the common path with the
 * quantisation of the document's depth.
 */
#include "ostrel/compose/fill.hpp"

#include <cmath>

#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/gradient_fill.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

using geom::Rect;

namespace {

// The saturating cast matters for far-off path coordinates: a plain cast of a double outside the
// int32 range is undefined.
std::int32_t floor_i32(double v) {
  return base::saturating_cast<std::int32_t>(std::floor(v));
}
std::int32_t ceil_i32(double v) {
  return base::saturating_cast<std::int32_t>(std::ceil(v));
}

// The steps a dithered gradient is quantised to at each depth; 32-bit documents keep every value.
struct Quantisation {
  bool on = false;
  float levels = 0;
};

// F32 breaks out to the default result, which leaves quantising off with 0 levels.
Quantisation quantisation_of(color::SampleType depth) {
  switch (depth) {
    case color::SampleType::U8:
      return {true, 255.0f};
    case color::SampleType::U16:
      return {true, 32768.0f};
    case color::SampleType::F32:
      break;
  }
  return {};
}

}  // namespace

// The result is never emptied by a mask: an intersection that comes out empty is dropped and the
// previous frame stays. A gradient that is not aligned ignores the masks and spans `rect` itself.
Rect fill_frame(const doc::Layer& layer, const Rect& rect) {
  if (const doc::Fill* fill = layer.content.fill(); fill && fill->gradient() && !fill->gradient()->align)
    return rect;
  Rect frame = rect;
  if (const auto& mask = layer.mask; mask && mask->enabled) {
    const auto defaults = mask->surface.default_pixel();
    // Only a mask that hides beyond its content narrows the frame. With `rect` spanning x 0 to
    // 1000 and mask content 200 to 500, an aligned gradient runs over 300 pixels instead of 1000.
    if (!defaults.empty() && defaults[0] <= 0.0f) {
      const Rect shown = rect.intersect(bounds::content_bounds(mask->surface));
      if (!shown.is_empty()) frame = shown;
    }
  }
  // Works on the frame already narrowed by the pixel mask, so both limits combine. An inverted
  // path shows what lies outside it, so its bounds limit nothing.
  if (const auto& vm = layer.vector_mask; vm && vm->enabled && !vm->path.inverted) {
    if (const auto b = vm->path.control_bounds()) {
      // Rounded outward so that partly covered pixels stay inside: 10.2 to 20.1 becomes 10 to 21.
      const Rect box{floor_i32((*b)[0]), floor_i32((*b)[1]), ceil_i32((*b)[2]), ceil_i32((*b)[3])};
      const Rect inside = frame.intersect(box);
      if (!inside.is_empty()) frame = inside;
    }
  }
  return frame;
}

// `quantise` and `levels` reach gradients only.
Buffer render_fill(const doc::Fill& fill, const Rect& region, const Rect& frame,
                   const pattern::PreparedPatterns& patterns, bool quantise, float levels,
                   const color::light::ColorIntake& colors) {
  if (const color::Color* solid = fill.solid()) {
    const auto rgb = solid->to_rgb();
    Buffer out = Buffer::uninitialized(region);
    std::fill(out.pixels.begin(), out.pixels.end(), Rgba{rgb[0], rgb[1], rgb[2], solid->alpha});
    return out;
  }
  if (fill.gradient()) return gradient_fill::render_quantized(fill, region, frame, quantise, levels, colors);

  // Dereferenced without a test: a fill that is neither solid nor gradient must be a pattern.
  const doc::PatternFill& p = *fill.pattern();
  const auto tile = patterns.get(p.id, p.name);
  // A pattern that is not among the prepared ones draws nothing rather than failing.
  if (!tile || region.is_empty()) return Buffer::transparent(region);
  // Anchored to the frame, not the region, or the pattern would start afresh in each tile.
  const auto placement =
      pattern::Placement::make(frame, p.link, p.phase.first, p.phase.second, p.scale, p.angle);
  // Drawn where it is kept: a canvas-wide fill is never held twice.
  Buffer out = Buffer::uninitialized(region);
  pattern::render_into(*tile, placement, region, out.pixels);
  return out;
}

// Here the region is also the rectangle that the frame is derived from, so drawing a part of a
// layer this way lays the fill out over that part.
Buffer render_fill_content(const doc::Layer& layer, const doc::Fill& fill, const Rect& region,
                           std::span<const doc::Pattern> patterns, const color::light::ColorIntake& colors,
                           const color::SampleSpace& space) {
  const pattern::PreparedPatterns prepared(patterns, space);
  return render_fill(fill, region, fill_frame(layer, region), prepared, false, 0.0f, colors);
}

std::optional<Buffer> render_fill_layer(const doc::Layer& layer, const Rect& rect, const Ctx& ctx) {
  const doc::Fill* fill = layer.content.fill();
  if (!fill) return std::nullopt;
  // Laid out over the whole canvas, not the tile: a gradient must run on across tile seams.
  const Rect frame = fill_frame(layer, ctx.canvas);
  if (ctx.mode == color::ColorMode::Cmyk) {
    // An empty result is no error: the fill then takes the common path below.
    if (const auto inks = gradient_fill::render_cmyk_fill(*fill, rect, frame, ctx.depth)) {
      Buffer out = Buffer::uninitialized(rect);
      inks->read_rgba_into(rect, out.pixels);
      return out;
    }
  }
  const Quantisation q = quantisation_of(ctx.depth);
  return render_fill(*fill, rect, frame, *ctx.patterns, q.on, q.levels, ctx.colors);
}

}  // namespace ostrel::compose
