#pragma once
// What every command that changes the canvas as a whole (Image Size, Canvas Size, crop, trim, turns,
// arbitrary rotation, perspective crop, artboard fitting) carries along with the pixels: paths,
// notes, count marks, the ruler, slices, guides, vector masks, artboards, gradient angles, text,
// shapes and smart-object placements, and the rasters derived from them. Callers apply the pieces
// inside their edit, on the edit's clone, in this order: pixels, layer geometry, document marks, the
// new size, then `refresh` on a snapshot taken after the size changed.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::canvas_change {

// Every raster of the tree in a fixed order: pixel mask (when include_masks), fill cache, the
// content's raster or the group's children, shape, smart and text renders, the smart filter mask
// (when include_masks). The visitor may replace the surface.
void for_each_surface(std::vector<doc::Layer>& layers, bool include_masks,
                      base::FunctionRef<void(raster::Surface& surface, bool is_mask)> visit);
// Pre-order: a group before its children.
void for_each_layer(std::vector<doc::Layer>& layers, base::FunctionRef<void(doc::Layer& layer)> visit);

// The new raster's pixel (x, y) is read from the old one at map(x, y).
struct PixelPos {
  std::int32_t x = 0, y = 0;
};
void remap_pixels(std::vector<doc::Layer>& layers, base::FunctionRef<PixelPos(PixelPos)> map);

// Carries a layer's vector and parametric geometry through the affine; recurses into groups.
// `moves_content` is false for a caller that has already moved text, shapes and smart objects
// itself (arbitrary rotation): their placements then stay, and fill caches are dropped.
void transform_layer_geometry(doc::Layer& layer, const geom::Affine& affine, bool moves_content, double resolution);
// Paths, notes, count marks, the ruler, slices and guides.
void transform_doc_marks(doc::Document& document, const geom::Affine& affine);
// The integer box of the image, edges rounded (halves away from zero) and clamped to ±2^30.
geom::Rect map_rect(const geom::Affine& affine, const geom::Rect& rect);
// A gradient angle (degrees) carried through the linear part of the affine, in (−180, 180].
float map_angle(float degrees, const geom::Affine& affine);

// Renders the derived rasters again after the geometry changed; `snapshot` is the document after its
// size changed. Shapes and text are drawn at the new canvas; `full` also refreshes smart objects
// (after a resample or a rotation). A text layer that cannot be laid out again (the memory error)
// fails the refresh, with the layers possibly partly drawn: callers refresh inside their edit, whose
// clone is then dropped. A smart object that cannot be drawn keeps its pixels.
[[nodiscard]] engine::EngineResult<void> refresh(const doc::Document& snapshot,
                                                 std::vector<doc::Layer>& layers, bool full);

// Moves every raster, alpha channel, the Quick Mask, the selection and everything in canvas
// coordinates by whole pixels; refuses, changing nothing, a move past the 32-bit coordinate range.
// The size is the caller's.
engine::EngineResult<void> translate_doc(doc::Document& document, std::string_view command_id, std::int32_t dx,
                                         std::int32_t dy);

// Refuses, as invalid parameters of command `id`, a resample whose result would hold more than 8 GiB
// of pixel data at the document's depth and mode; `suffix` ends the message.
engine::EngineResult<void> check_resample_budget(std::string_view id, color::ColorMode mode,
                                                 color::SampleType depth, std::uint32_t width,
                                                 std::uint32_t height, std::string_view suffix);

// Every layer of a freshly copied document, inside groups too, gets a fresh id (pre-order); layer
// comps, the last document state and variable bindings follow the layers to their new ids.
void reidentify_copied_layers(doc::Document& document);

// The document's samples at another depth, masks, alpha channels and the Quick Mask included; the
// selection stays 8 bits. An RGB or grey document entering 32 bits enters linear light: its colour
// samples are decoded through the curve of its mode (or carried through a profile of its space other
// than the curve's own) and it takes the linear profile of its space; one in linear light leaving
// 32 bits is encoded through the curve and untagged. Other modes keep their values. On failure the
// document may be half changed: callers change a copy.
[[nodiscard]] engine::EngineResult<void> change_depth(doc::Document& document, color::SampleType target);

// Whether the document has a Background layer: the bottom top-level layer when it is a pixel layer
// with its transparency and position locks set and not clipped.
bool has_background(const doc::Document& document);

}  // namespace ostrel::canvas_change
