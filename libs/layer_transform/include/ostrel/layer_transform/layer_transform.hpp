#pragma once
// One layer carried through a projective map: its content by kind (pixels, the layers of a group, a
// text layer's placement, a shape's path, a smart object's placement with its render), its linked
// layer mask and its linked vector mask. Free Transform, warps and distortions, arbitrary rotation
// and smart-object unpacking share it. Sizes are checked before any pixel is resampled; an error may
// leave the layer partly changed, so callers work on a copy of the document.

#include <optional>
#include <string_view>

#include "ostrel/algo/transform.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/locks.hpp"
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

namespace ostrel::layer_transform {

using algo::transform::Homography;
using algo::transform::Interp;

// The identity up to the matrix's scale (H22 may be any non-zero value).
bool is_identity(const Homography& map) noexcept;
// [a, b, c, d, e, f] of a map without perspective, normalised by H22; none for a projective map.
std::optional<geom::Affine> affine_of(const Homography& map) noexcept;

// Refuses, as the command's error, a transform whose output from `rect` would pass 2^30 pixels.
engine::EngineResult<void> check_budget(const geom::Rect& rect, const Homography& map, std::string_view word);

struct Transform {
  Homography map;
  std::optional<geom::Affine> affine;  // present exactly when the map is affine
  Interp interp = Interp::Bicubic;
  algo::transform::Interrupt interrupt;  // of the colour-layer warps
};

// The size checks of everything the transform will resample, then apply_transform.
engine::EngineResult<void> transform_layer_with(const raster::Surface* selection, const doc::Locks& inherited,
                                                doc::Layer& layer, const Transform& t);
engine::EngineResult<void> apply_transform(const raster::Surface* selection, const doc::Locks& inherited,
                                           doc::Layer& layer, const Transform& t);
// Lays text out again and draws shapes and smart objects again after their geometry changed;
// `snapshot` is the document after the transform. Text that cannot be laid out again is the memory
// error, the layer then possibly partly drawn (callers work on the edit's clone).
[[nodiscard]] engine::EngineResult<void> refresh_text(const doc::Document& snapshot, doc::Layer& layer);

// The locks of the groups around the layer.
doc::Locks group_locks(const doc::Document& document, doc::LayerId id);
// Where the layer's content lies: pixels, renders, children; else its mask's content.
geom::Rect whole_layer_bounds(const doc::Layer& layer);
// The default frame of Free Transform: the whole-layer bounds, within the selection for pixel,
// adjustment and fill layers.
geom::Rect transform_bounds(const doc::Document& document, const doc::Layer& layer);
// As transform_bounds, but the selection's bounds when the layer has nothing inside the selection.
geom::Rect transform_frame(const doc::Document& document, const doc::Layer& layer);
// The single-channel surface a transform's `target` turns on its own: an unlinked mask of the layer,
// an alpha channel or the Quick Mask; null for the layer's pixels, which a linked mask follows.
engine::EngineResult<const raster::Surface*> lone_target(const doc::Document& document,
                                                         std::optional<doc::LayerId> layer,
                                                         const base::json::Value& params);

}  // namespace ostrel::layer_transform
