#pragma once
// Where a layer has pixels and where compositing it can change the image. Empty results are
// (0, 0, 0, 0).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Layer;
struct Document;
}

namespace ostrel::compose {

struct Ctx;

namespace bounds {
// The pixels that differ from the default pixel. Each tile is scanned once per process: the bounds
// are remembered by tile and checked against the default pixel on every use. The memo holds the
// tiles it describes, so a tile it knows is copied, never changed in place, by a later write.
geom::Rect content_bounds(const raster::Surface& surface);
// Entries the memo holds now.
std::size_t memo_entries();
// Drops the tiles that only the memo still holds (those of a closed document, of history states let
// go, of pixels since rewritten) and gives back their bytes. With `wait` false, asked from inside
// the allocator, nothing while another holds the memo's lock.
std::uint64_t release_unheld(bool wait = true);
// Whether the memo holds this tile: a cache that keeps a surface only for the identity of its tiles
// sees them unheld when it and the memo are their only holders.
bool memo_holds(const raster::Tile* tile);
}  // namespace bounds

// The layer's pixel extent, not clipped by masks and not widened by effects.
geom::Rect layer_bounds(const doc::Layer& layer, const geom::Rect& canvas);
// The same over the render's canvas, found once per render for a layer of the rendered document.
geom::Rect layer_bounds(const doc::Layer& layer, const Ctx& ctx);
// The floored control bounds of a shape layer's path.
std::optional<geom::Rect> paint_bounds(const doc::Layer& layer);
// Everything outside the layer's stored content is transparent.
bool transparent_outside(const doc::Layer& layer);
// The area compositing the layer can change; none when it can change pixels anywhere.
std::optional<geom::Rect> composite_bounds(const doc::Layer& layer, const geom::Rect& canvas);

// The area outside which the document's composite is transparent: what its visible layers can
// change; none when one of them can change pixels anywhere.
std::optional<geom::Rect> document_composite_bounds(const doc::Document& document, const geom::Rect& canvas);

namespace change_bounds {
// The layer changes the composite of the layers below it: an unclipped adjustment layer, or a
// pass-through group holding one.
bool reaches_below(const doc::Layer& layer);
}  // namespace change_bounds

}  // namespace ostrel::compose
