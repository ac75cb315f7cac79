/*
 * Turns or flips the whole canvas as one history step. `rotate` finds the menu id in a table and
 * hands its kind to `turn`, which derives all the maps from the size before the edit. Rasters move
 * by an integer pixel map, while geometry goes through an affine map of canvas coordinates. The
 * two must describe the same motion, or vectors and marks would drift from the pixels.
 */
#include "canvas_cmds.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_budget.hpp"

namespace ostrel::cmds::canvas_cmds {

using namespace engine;
using algo::remap::PixelMap;
using algo::remap::remap_surface;

namespace {

}  // namespace

// Replaces each surface with a remapped copy, so a surface is never read while it is being
// overwritten.
void remap_layers(std::vector<doc::Layer>& layers, const PixelMap& map) {
  canvas_change::for_each_surface(layers, true,
                                  [&](raster::Surface& surface, bool) { surface = remap_surface(surface, map); });
}

using base::json::Value;

// Each row reads x' = a·x + b·y + c, then y' = d·x + e·y + f. In a clockwise turn of a canvas 800
// high, pixel (0,0) goes to (799,0). The signed 64-bit copies keep the subtractions from wrapping
// as unsigned values.
PixelMap TurnMap::pixel_map() const noexcept {
  const std::int64_t w = width, h = height;
  switch (kind) {
    case TurnKind::FlipHorizontal:
      return {-1, 0, w - 1, 0, 1, 0};
    case TurnKind::FlipVertical:
      return {1, 0, 0, 0, -1, h - 1};
    case TurnKind::Rotate180:
      return {-1, 0, w - 1, 0, -1, h - 1};
    case TurnKind::Rotate90Cw:
      return {0, -1, h - 1, 1, 0, 0};
    case TurnKind::Rotate90Ccw:
      return {0, 1, 0, -1, 0, w - 1};
  }
  return {};
}

// The six values are ordered by column: x' = a·x + c·y + e and y' = b·x + d·y + f. Offsets are `w`
// and `h` without the -1 of `pixel_map`, because edges map to edges here: a flip sends x 0 to `w`.
geom::Affine TurnMap::canvas_affine() const noexcept {
  const double w = width, h = height;
  switch (kind) {
    case TurnKind::FlipHorizontal:
      return {{-1, 0, 0, 1, w, 0}};
    case TurnKind::FlipVertical:
      return {{1, 0, 0, -1, 0, h}};
    case TurnKind::Rotate180:
      return {{-1, 0, 0, -1, w, h}};
    case TurnKind::Rotate90Cw:
      return {{0, 1, -1, 0, h, 0}};
    case TurnKind::Rotate90Ccw:
      return {{0, -1, 1, 0, 0, w}};
  }
  return {};
}

// Moves to the pixel centre, turns, and moves back. Flipping a canvas 1000 wide takes 0 to 0.5,
// then 999.5, then 999, the index `pixel_map` gives.
geom::Affine TurnMap::point_map() const noexcept {
  return geom::Affine::translate(0.5, 0.5).then(canvas_affine()).then(geom::Affine::translate(-0.5, -0.5));
}

geom::Size TurnMap::new_size() const noexcept {
  const bool quarter = kind == TurnKind::Rotate90Cw || kind == TurnKind::Rotate90Ccw;
  return quarter ? geom::Size{height, width} : geom::Size{width, height};
}

EngineResult<Value> turn(Session& session, std::string_view label, TurnKind kind) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Holds the old size by value, so the maps stay right after the edit below changes
  // `document.size`.
  const TurnMap turn{state->document().size.width, state->document().size.height, kind};
  session.pending_sampler_transform = turn.point_map();
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // Every surface is turned at once beside the document as it was.
        const raster::tile_budget::Together together;
        const PixelMap map = turn.pixel_map();
        remap_layers(document.layers, map);
        for (doc::AlphaChannel& channel : document.channels) {
          channel.surface = remap_surface(channel.surface, map);
        }
        // The Quick Mask and the selection are optional, but when present they must turn too, or
        // they would no longer fit the new canvas size.
        if (document.quick_mask)
          document.quick_mask->surface = remap_surface(document.quick_mask->surface, map);
        if (document.selection) document.selection = remap_surface(*document.selection, map);
        document.size = turn.new_size();
        const geom::Affine affine = turn.canvas_affine();
        // The remap above handled only pixels; the geometry of layers and the document's marks
        // still have to follow, using the canvas affine.
        for (doc::Layer& layer : document.layers) {
          canvas_change::transform_layer_geometry(layer, affine, true, document.resolution_dpi);
        }
        canvas_change::transform_doc_marks(document, affine);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

namespace {

// The turn each row of the Image Rotation menu makes.
struct RotationRow {
  std::string_view id;
  TurnKind kind;
};
constexpr RotationRow ROTATIONS[] = {
    {"image.imageRotation.flipCanvasHorizontal", TurnKind::FlipHorizontal},
    {"image.imageRotation.flipCanvasVertical", TurnKind::FlipVertical},
    {"image.imageRotation.180", TurnKind::Rotate180},
    {"image.imageRotation.90cw", TurnKind::Rotate90Cw},
    {"image.imageRotation.90ccw", TurnKind::Rotate90Ccw},
};

}  // namespace

// The label depends on the kind alone: half and quarter turns share one, and each flip has its
// own. An id outside the table is answered as an unknown command.
EngineResult<Value> rotate(Session& session, std::string_view id, const Value&) {
  for (const RotationRow& row : ROTATIONS) {
    if (row.id != id) continue;
    const bool rotates = row.kind != TurnKind::FlipHorizontal && row.kind != TurnKind::FlipVertical;
    const char* label = rotates                                ? "Rotate Canvas"
                        : row.kind == TurnKind::FlipHorizontal ? "Flip Canvas Horizontal"
                                                               : "Flip Canvas Vertical";
    return turn(session, label, row.kind);
  }
  return fail(EngineError::unknown_command(std::string(id)));
}

}  // namespace ostrel::cmds::canvas_cmds
