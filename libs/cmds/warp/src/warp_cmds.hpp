#pragma once
// Warp: the envelope warp of one layer, a group, a shape's path or a smart object's stored warp, and
// the split and grid edits of a custom mesh.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/algo/transform.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/locks.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/geom/warp.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc
namespace ostrel::engine {
class Session;
class Installer;
}  // namespace ostrel::engine

namespace ostrel::cmds::warp_cmds {

using base::json::Value;
using engine::EngineResult;

// ---- The warp record's mesh routines ----
// Any warp rebuilt as a custom mesh of n × n patches fitted through its single-patch form.
geom::Warp resize_warp(const geom::Warp& warp, std::size_t n);
struct Reframed {
  std::vector<double> knots;
  bool leading_added = false;
  bool trailing_added = false;
};
// Knots that are fractions of [from_start, from_start + from_length] re-expressed as fractions of
// [to_start, to_start + to_length], with end knots added where the new frame reaches further.
Reframed reframe_knots(const std::vector<double>& knots, double from_start, double from_length,
                       double to_start, double to_length);

// ---- The Warp command ----
// The source rectangle of each smart object's contents, by layer.
using SourceFrames = std::map<doc::LayerId, geom::Rect>;

std::expected<void, std::string> has_layer(const engine::Session& session);
std::expected<void, std::string> active_smart(const engine::Session& session);
EngineResult<Value> apply(engine::Session& session, std::string_view id, const Value& params);
// The box a warp covers by default: a warped smart object's current warp box, else the whole-layer
// bounds within the selection.
geom::Rect warp_bounds(const doc::Document& document, const doc::Layer& layer);
EngineResult<void> warp_layer(const raster::Surface* selection, const doc::Locks& inherited,
                              doc::Layer& layer, const geom::Warp& warp, const geom::Rect& box,
                              algo::transform::Interp interp, const SourceFrames* frames);
// The smart-object branch: the warp stored in the contents' space, the cache and filter mask warped.
EngineResult<void> warp_smart(doc::Layer& layer, const geom::Warp& warp, const geom::Rect& box,
                              algo::transform::Interp interp, const SourceFrames* frames);
void source_frames(const doc::Document& document, const doc::Layer& layer, SourceFrames& frames);
// The 3 × 3 placement of a smart object: its projective matrix, or its affine as one.
algo::transform::Homography placement_of(const doc::Layer& layer);

// ---- Split and grid ----
enum class SplitKind { Crosswise, Horizontally, Vertically, Remove };
std::optional<geom::Warp> split_warp(const geom::Warp& warp, std::optional<geom::Point> at, SplitKind kind);
EngineResult<std::optional<geom::Warp>> inline_warp(std::string_view id, const Value& params);
EngineResult<Value> split(engine::Session& session, std::string_view id, const Value& params, SplitKind kind);
EngineResult<Value> grid(engine::Session& session, const Value& params);
// The grid size of Warp Grid: "size", else "grid", as a count of patches from 1 to 64.
EngineResult<std::size_t> grid_size(const Value& params);

}  // namespace ostrel::cmds::warp_cmds
