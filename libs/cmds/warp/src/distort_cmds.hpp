#pragma once
// The free-form distortions, Liquify, Puppet Warp and Perspective Warp: the frame they share (the
// target layer, its locks, the Background, smart objects as smart filters, the selection rule) and
// each distortion's parameters and pixel work.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/algo/liquify.hpp"
#include "ostrel/algo/perspective.hpp"
#include "ostrel/algo/puppet.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {
class Session;
class Installer;
}  // namespace ostrel::engine

namespace ostrel::cmds::distort_cmds {

using base::json::Value;
using engine::EngineResult;

// ---- Shared by every geometric command of the family ----
// "nearest" or "nearestNeighbor", "bilinear", anything else bicubic.
algo::transform::Interp interpolation(const Value& params);
// Refuses, before any pixel is resampled, a mesh warp of `rect` whose mapped grid would cover more
// than 2^30 pixels; `word` names what is warped.
EngineResult<void> check_mapped(const geom::Rect& rect, algo::warp::PointMap map, std::string_view word);
// The "layer" parameter when it is a non-negative integer, else the active layer; "no active layer".
EngineResult<doc::LayerId> layer_id(const engine::Session& session, const Value& params);

// ---- The frame ----
using PixelOp = std::function<EngineResult<raster::Surface>(
    const raster::Surface& layer, const raster::Surface* selection, const geom::Rect& canvas)>;
using MaskOp = std::function<EngineResult<raster::Surface>(const raster::Surface& mask,
                                                           const raster::Surface* selection)>;

std::expected<void, std::string> pixel_layer(const engine::Session& session);
std::expected<void, std::string> smart_layer(const engine::Session& session);
// One distortion on one layer as one step `label`: in place on pixels (and a linked mask), or
// appended to a smart object as a smart filter of `id`.
EngineResult<Value> run_on_layer(engine::Session& session, std::string_view id, std::string_view label,
                                 const Value& params, bool moves_content, const PixelOp& pixels,
                                 const MaskOp* mask);
// With a selection only the selected piece goes through `op` and lands over the rest; without one
// the whole layer, with alpha.
EngineResult<raster::Surface> deform_selected(
    const raster::Surface& surface, const raster::Surface* selection,
    const std::function<EngineResult<raster::Surface>(const raster::Surface&)>& op);
// A stored distortion replayed on a bare surface; none for another command or refused params.
std::optional<raster::Surface> apply_to_surface(std::string_view id, const Value& params,
                                                const raster::Surface& surface, const geom::Rect& canvas);

// ---- Liquify ----
// The refused-allocation error when the displacement field of the canvas at this node spacing could
// not be held.
EngineResult<void> admit_field(const geom::Rect& canvas, double mesh_size);
struct LiquifyParams {
  std::vector<algo::liquify::LiquifyStroke> strokes;
  double mesh_size = 2;
};
EngineResult<LiquifyParams> liquify_params(std::string_view id, const Value& params,
                                           const geom::Rect& canvas);
EngineResult<Value> liquify(engine::Session& session, const Value& params);

// ---- Puppet Warp ----
EngineResult<algo::puppet::PuppetParams> puppet_params(std::string_view id, const Value& params);
bool is_identity(const algo::puppet::PuppetParams& params);
EngineResult<Value> puppet(engine::Session& session, std::string_view id, const Value& params);
// Nothing when the result would be too large; a copy when nothing moves.
std::optional<raster::Surface> puppet_surface(const raster::Surface& surface,
                                              const algo::puppet::PuppetParams& params,
                                              algo::transform::Interp interp);

// ---- Perspective Warp ----
EngineResult<std::vector<algo::perspective::Plane>> perspective_params(std::string_view id,
                                                                       const Value& params);
EngineResult<Value> perspective(engine::Session& session, std::string_view id, const Value& params);
EngineResult<raster::Surface> perspective_surface(const raster::Surface& surface,
                                                  const std::vector<algo::perspective::Plane>& planes,
                                                  algo::transform::Interp interp);

}  // namespace ostrel::cmds::distort_cmds
