#pragma once
// Services the stack compositor calls that live in other parts of the compositor: Blend If and
// channel restrictions, the fill/stroke split of shape layers, knockout and clipped layers, the
// masks that hide effects, adjustment evaluation, fill-layer pixels, effect preparation and the
// native CMYK, Lab and Multichannel stacks. Declared together so the stack sees one small header.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Layer;
namespace adjust {
class Adjustment;
}
}  // namespace ostrel::doc

namespace ostrel::compose {

struct Ctx;

// ---- Blend If and channel restrictions ----
// Weights of red, green and blue (each 0 or 1); none when the layer changes every channel.
std::optional<std::array<float, 3>> channel_weights(const doc::Layer& layer, color::ColorMode mode);
// Mixes each colour channel of `composited` back toward `backdrop` by its weight: a channel of
// weight 0 keeps the backdrop's value.
void restrict_channels(const std::array<float, 3>& weights, const Buffer& backdrop, Buffer& composited);
bool blend_if_active(const doc::Layer& layer, color::ColorMode mode);
// Mixes `composited` back toward `backdrop` by the layer's Blend If weights.
void apply_blend_if(const doc::Layer& layer, const Buffer& backdrop, Buffer& composited, const Ctx& ctx);

// ---- Shape layers: fill and stroke apart ----
struct SplitParts {
  Buffer fill;
  Buffer stroke;
  std::optional<std::vector<float>> mask;  // the layer's mask values over the rectangle
};
std::optional<SplitParts> split_parts(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx);

// ---- Knockout, clipped layers and effect-hiding masks ----
namespace advanced {
// What a knockout reveals at the root of a document.
Buffer deep_target(const Ctx& ctx, const geom::Rect& rect);
// Where the layer knocks out: one value per pixel of rect.
std::vector<float> knockout_shape(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx);
// The visible clipped layers, in order, onto the base's own pixels.
void composite_clipped(std::span<const doc::Layer> clipped, Buffer& content, const Ctx& ctx);
std::optional<std::vector<float>> hiding_mask(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx);

// The layer its effects are computed from: the layer itself or an owned copy.
struct EffectsSource {
  const doc::Layer* borrowed = nullptr;
  std::shared_ptr<const doc::Layer> owned;
  const doc::Layer& get() const noexcept { return owned ? *owned : *borrowed; }
};
EffectsSource effects_source(const doc::Layer& layer);
}  // namespace advanced

// One clipped layer onto its base's pixels; the base's alpha never changes.
void composite_atop(const doc::Layer& layer, Buffer& content, const Ctx& ctx);

// ---- Adjustment layers ----
// Evaluates the adjustment on the pixels in place, by the context's tone gamma, depth and mode.
void apply_adjustment_layer(const doc::adjust::Adjustment& adjustment, Buffer& pixels, const Ctx& ctx);

// ---- Fill layers ----
// The fill of a fill layer drawn over rect (used when the layer has no matching fill cache).
std::optional<Buffer> render_fill_layer(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx);

// ---- Effect preparation ----
// Builds the effect maps of the layers that matter in the region before its tiles start.
void prepare_effects(std::span<const doc::Layer> layers, const geom::Rect& region, const Ctx& ctx);

// ---- Native stacks; each returns nothing (or false) to decline ----
// A render goes into `out`, whose memory serves again; a declined one leaves `out` as it was.
namespace native {
bool render_cmyk(const Ctx& ctx, const geom::Rect& rect, std::int32_t tile, Buffer& out);
std::optional<raster::Surface> flatten_cmyk(const Ctx& ctx, const geom::Rect& rect,
                                            const color::PixelFormat& format, bool matte);
}  // namespace native
namespace native_lab {
bool render_lab(const Ctx& ctx, const geom::Rect& rect, std::int32_t tile, Buffer& out);
std::optional<raster::Surface> flatten_lab(const Ctx& ctx, const geom::Rect& rect,
                                           const color::PixelFormat& format, bool matte);
}  // namespace native_lab
namespace multichannel {
// The ink preview of a Multichannel document over rect.
Buffer inks(const Ctx& ctx, const geom::Rect& rect);
}  // namespace multichannel

}  // namespace ostrel::compose
