#pragma once
// The front door of the compositor: a document (or one layer) and a rectangle in, straight-alpha
// float RGBA or a surface of any pixel format out. Regions are cut into square tiles rendered on the
// worker pool; whole-document surfaces are made band by band so that no more than one band of float
// pixels is held at once.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/compose/render_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::compose {

struct Ctx;

// An empty rectangle gives a buffer without pixels that keeps the rectangle; one of more than
// MAX_RENDER_PIXELS pixels gives the error.
using RenderResult = std::expected<Buffer, RenderError>;
using SurfaceResult = std::expected<raster::Surface, RenderError>;

// The whole canvas in tiles of 256.
RenderResult flatten(const doc::Document& document);
// A context of its own for this one call.
RenderResult render_tiled(const doc::Document& document, const geom::Rect& rect, std::uint32_t tile);
// With the caller's context, for several regions of one document; a tile size below 1 counts as 1.
RenderResult render_tiled_with(const doc::Document& document, const geom::Rect& rect, std::int32_t tile,
                               const Ctx& ctx);
// The same into `reuse`, whose memory serves again when it is large enough: a consumer going
// through a region band by band holds one band and does not fault in fresh pages for each.
// On error `reuse` is left empty.
std::expected<void, RenderError> render_tiled_into(const doc::Document& document, const geom::Rect& rect,
                                                   std::int32_t tile, const Ctx& ctx, Buffer& reuse);
// The same tile by tile: each tile is handed to `take` on the worker that rendered it, side by side
// and in no order, the region's effect maps prepared once for all of them, so that a consumer that
// turns each tile into its own samples holds no float copy of the region. A region the native CMYK
// or Lab stacks render comes whole, in `reuse`.
std::expected<void, RenderError> render_tiles_each(const doc::Document& document, const geom::Rect& rect,
                                                   std::int32_t tile, const Ctx& ctx, Buffer& reuse,
                                                   base::FunctionRef<void(const Buffer&)> take);
// The rows of the parts a region rendered once (Ctx::regions_once) is rendered in, a multiple of
// `tile`: the effect maps of a part cover it and twice the effects' reach above and below it, and
// live while it is rendered, so a part at least four reaches tall never builds maps for more rows
// beyond it than its own.
std::int32_t effect_part_rows(const doc::Document& document, std::int32_t tile);
// The largest tile render_parts_into renders a region with effects in.
inline constexpr std::int32_t EFFECTS_TILE = 128;
// What a render of regions of the whole canvas's width and at most `rows` rows, in tiles of `tile`
// (at most EFFECTS_TILE where a layer shows effects), a part of effect_part_rows at a time with
// Ctx::regions_once (render_parts_into, or render_tiles_each of each part), holds beside the pixels
// it gives: the maps of each shown layer with effects over a part and twice their reach around it,
// with the planes they are built from, and what every worker keeps of the tiles it paints effects
// on and the maps' rows it blurs. For weighing such a render before it starts; nothing where no
// layer shows effects.
std::uint64_t effects_render_bytes(const doc::Document& document, std::int32_t tile, std::int32_t rows);
// render_tiled_into a part of effect_part_rows(document, tile) rows at a time where a layer shows
// effects, in tiles of at most EFFECTS_TILE: the region's pixels are held whole, but the effect maps
// (with ctx.regions_once) only of the part being rendered, where those of a wide region whole are
// several float planes of it.
std::expected<void, RenderError> render_parts_into(const doc::Document& document, const geom::Rect& rect,
                                                   std::int32_t tile, const Ctx& ctx, Buffer& reuse);
// One layer alone over transparency, outside any document (light 120/30, 32-bit RGB rules), its
// gradients ramped as a document of `colors` ramps them (that of the document it comes from).
RenderResult render_layer(const doc::Layer& layer, const geom::Rect& rect,
                          const color::light::ColorIntake& colors = {});
// The composite of rect in `format`, optionally flattened onto an RGB background; transparent pixels
// of a format with alpha keep the all-zero default pixel.
SurfaceResult composite_to_surface(const doc::Document& document, const geom::Rect& rect,
                                   const color::PixelFormat& format,
                                   std::optional<std::array<float, 3>> background);
SurfaceResult flatten_to_surface(const doc::Document& document, const color::PixelFormat& format,
                                 std::optional<std::array<float, 3>> background);

// Rows of a band of composite_to_surface for a rectangle of this width: about `pixels` (8 Mi unless
// a caller wants smaller bands), always a whole number of 256-row tiles, at least one.
std::int32_t band_rows(std::uint32_t width, std::uint64_t pixels = 8388608) noexcept;

// The surface of the one layer the composite is, pixel for pixel, or null: the document's only
// layer, a visible raster layer at full opacity and fill, Normal or Pass Through, with no mask, effect,
// excluded channel or Blend If, whose surface has alpha at the document's depth and working mode.
const raster::Surface* single_layer(const doc::Document& document);
// The surface of a document's background (its bottom layer, locked as backgrounds are) where the
// composite shows it whole beneath every other layer, as single_layer asks of a layer alone, and no
// layer knocks through to what lies below it: where that background is opaque, so is the composite.
const raster::Surface* plain_background(const doc::Document& document);

// Whether rendering a rectangle of this layer reads no pixel of its surfaces outside that
// rectangle and nothing the whole surface decides (its extent, a mask blurred over the canvas), so
// that a reader may supply a band's tiles just before the band is rendered.
bool band_local(const doc::Layer& layer);
// Every layer is, and the document's colours are composited as RGB or grey.
bool band_local(const doc::Document& document);

}  // namespace ostrel::compose
