#pragma once
// Image > Image Rotation: quarter turns and flips of the whole canvas. A turn is exact: every pixel
// of every layer, mask, channel, the Quick Mask and the selection moves to its place without
// resampling, and the geometry that lives in canvas coordinates is carried through the same map.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::engine::pixels {

// A whole-pixel map whose linear part is a signed permutation (a quarter turn, a flip, or none):
// (x, y) goes to (xx·x + xy·y + x0, yx·x + yy·y + y0).
struct PixelMap {
  std::int64_t xx = 1, xy = 0, x0 = 0;
  std::int64_t yx = 0, yy = 1, y0 = 0;

  constexpr std::pair<std::int64_t, std::int64_t> operator()(std::int64_t x, std::int64_t y) const noexcept {
    return {xx * x + xy * y + x0, yx * x + yy * y + y0};
  }
};

// A new surface of the input's format and default pixel in which every pixel that differs from the
// default sits at map(x, y). The input is only read. Pixels that would land outside the 32-bit
// coordinate range are dropped.
raster::Surface remap_surface(const raster::Surface& surface, const PixelMap& map);

}  // namespace ostrel::engine::pixels

namespace ostrel::engine::commands {

enum class TurnKind : std::uint8_t { FlipHorizontal, FlipVertical, Rotate180, Rotate90Cw, Rotate90Ccw };

// One turn of a canvas of the old size width × height.
struct TurnMap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TurnKind kind = TurnKind::FlipHorizontal;

  // Pixel indices of the old canvas to those of the new one.
  pixels::PixelMap pixel_map() const noexcept;
  // Canvas coordinates: the old canvas rectangle onto the new one.
  geom::Affine canvas_affine() const noexcept;
  // The canvas affine about pixel centres: integer points go where pixel_map sends them.
  geom::Affine point_map() const noexcept;
  geom::Size new_size() const noexcept;
};

// Turns the active document in one step labelled `label`; answers null.
EngineResult<base::json::Value> turn(Session& session, std::string_view label, TurnKind kind);

}  // namespace ostrel::engine::commands

// What a turn needs of the image geometry commands.
namespace ostrel::engine::remap_pixels {

// Every raster of the tree (masks, fill caches, pixels, rendered caches, smart filter masks) is
// replaced by its remapped copy.
void rec(std::vector<doc::Layer>& layers, const pixels::PixelMap& map);

}  // namespace ostrel::engine::remap_pixels

namespace ostrel::engine::image_cmds {

// Carries a layer's vector and placement geometry through the affine, groups with their children.
void transform_layer_geometry(doc::Layer& layer, const geom::Affine& affine, bool moves_content,
                              double resolution);
// Carries the document's paths, slices, guides and point marks through the affine.
void transform_doc_marks(doc::Document& document, const geom::Affine& affine);

}  // namespace ostrel::engine::image_cmds

namespace ostrel::engine::canvas_cmds {

// image.imageRotation.flipCanvasHorizontal, flipCanvasVertical, 180, 90cw, 90ccw
std::vector<CommandSpec> specs();

}  // namespace ostrel::engine::canvas_cmds
