#pragma once
// Image > Image Rotation: quarter turns and flips of the whole canvas. A turn is exact: every pixel
// of every layer, mask, channel, the Quick Mask and the selection moves to its place without
// resampling, and the geometry that lives in canvas coordinates is carried through the same map.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel/algo/remap.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::doc {
struct Layer;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::canvas_cmds {

using engine::EngineResult;
using engine::Session;

enum class TurnKind : std::uint8_t { FlipHorizontal, FlipVertical, Rotate180, Rotate90Cw, Rotate90Ccw };

// One turn of a canvas of the old size width × height.
struct TurnMap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TurnKind kind = TurnKind::FlipHorizontal;

  // Pixel indices of the old canvas to those of the new one.
  algo::remap::PixelMap pixel_map() const noexcept;
  // Canvas coordinates: the old canvas rectangle onto the new one.
  geom::Affine canvas_affine() const noexcept;
  // The canvas affine about pixel centres: integer points go where pixel_map sends them.
  geom::Affine point_map() const noexcept;
  geom::Size new_size() const noexcept;
};

// Turns the active document in one step labelled `label`; answers null.
EngineResult<base::json::Value> turn(Session& session, std::string_view label, TurnKind kind);

// Every raster of the tree (masks, fill caches, pixels, rendered caches, smart filter masks) is
// replaced by its remapped copy.
void remap_layers(std::vector<doc::Layer>& layers, const algo::remap::PixelMap& map);

// The handler of the five Image Rotation rows: the turn their ids name.
EngineResult<base::json::Value> rotate(Session& session, std::string_view id, const base::json::Value& params);

}  // namespace ostrel::cmds::canvas_cmds
