#pragma once
// The stack compositor: a list of layers composited in place onto a buffer that holds the backdrop,
// bottom (index 0) first, chain by chain (a base with the clipped layers directly above it). Only the
// buffer's rectangle is read or written.

#include <optional>
#include <span>

#include "ostrel/compose/buffer.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Artboard;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::compose {

struct Ctx;

// `at_root`: a document's top-level list or a layer rendered alone. `isolated`: the list composites
// into a group's own transparent buffer (pass-through groups inherit their caller's value).
void composite_stack_at(std::span<const doc::Layer> layers, Buffer& dst, const Ctx& ctx, bool at_root,
                        bool isolated);
// One chain; `knock_target` is what a knockout layer reveals.
void composite_layer(const doc::Layer& layer, std::span<const doc::Layer> clipped, Buffer& dst, const Ctx& ctx,
                     const Buffer* knock_target, bool at_root, bool isolated);
void composite_layer_plain(const doc::Layer& layer, std::span<const doc::Layer> clipped, Buffer& dst,
                           const Ctx& ctx, bool isolated);
void composite_artboard(const doc::Layer& layer, const doc::Artboard& artboard, std::span<const doc::Layer> clipped,
                        Buffer& dst, const Ctx& ctx, bool isolated);
// The layer's own pixels over rect before blending, masked; none only for adjustment layers.
std::optional<Buffer> render_content(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx);
// True when the layer certainly draws nothing in rect.
bool empty_in(const doc::Layer& layer, const geom::Rect& rect);
// The same for a layer whose pixels the context may hold outside its surface (Ctx::rows).
bool empty_in(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx);

// The blending rule of a layer's finished content: the fill-sensitive modes below full fill opacity
// through composite_fill, everything else through blend_into_g at opacity × fill opacity.
void blend_layer_content(const doc::Layer& layer, Buffer& dst, std::span<const Rgba> content, float gamma);
// The gamma a layer blends in: the text gamma for text layers, 1 otherwise.
float layer_gamma(const doc::Layer& layer) noexcept;

}  // namespace ostrel::compose
